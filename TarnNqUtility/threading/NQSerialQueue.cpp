// A serial background queue of the caller's own, on the implementation of the process-wide queue.
#include <TarnNqUtility/threading/NQSerialQueue.h>

#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/threading/NQThread.h>
#include <TarnNqUtility/threading/internal/FunctionWorker.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include <stdexcept>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

struct NQSerialQueue::Impl {
  explicit Impl(const std::string& name) : queue(threadMutex, thread, name) {}

  detail::PlainMutex threadMutex;
  std::unique_ptr<NQThread> thread;
  detail::WorkQueue queue; // last: it refers to the two above
};

NQSerialQueue::NQSerialQueue(const std::string& threadName) : impl(std::make_unique<Impl>(threadName)) {}

NQSerialQueue::~NQSerialQueue() {
  // The end of the queue's life, in order: get a thread going for work stranded by a failed thread start, stop
  // further thread starts, wait for the thread (it runs everything queued, also what its workers queue), and
  // destroy whatever could not be run.
  try {
    impl->queue.restartIfStranded();
  } catch (...) {
    // No thread can be started: what is queued is destroyed below without running.
  }
  impl->queue.close();
  impl->queue.joinThread();
  impl->queue.destroyLeft();
}

void NQSerialQueue::executeLater(std::unique_ptr<NQIThreadWorker>&& task) { impl->queue.handOver(task); }

void NQSerialQueue::executeLater(std::function<void()> job) {
  if (!job) {
    throw std::invalid_argument("NQSerialQueue::executeLater: the function handed over is empty");
  }
  std::unique_ptr<NQIThreadWorker> worker = std::make_unique<detail::FunctionWorker>(std::move(job));
  impl->queue.handOver(worker);
}

bool NQSerialQueue::waitForIdle(std::chrono::milliseconds timeout) { return impl->queue.waitFor(timeout); }

} // namespace Tarnwick::Vistrelle::Foundation
