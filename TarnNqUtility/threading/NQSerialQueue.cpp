// A serial background queue of the caller's own, on the implementation of the process-wide queue.
#include <TarnNqUtility/threading/NQSerialQueue.h>

#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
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

NQSerialQueue::NQSerialQueue(const std::string& threadName) : NQSerialQueue(threadName, defaultIdleTime) {}

NQSerialQueue::NQSerialQueue(const std::string& threadName, std::chrono::milliseconds idleTime)
    : impl(std::make_unique<Impl>(threadName)) {
  impl->queue.setIdleTime(idleTime);
}

NQSerialQueue::~NQSerialQueue() {
  if (impl->queue.onQueueThread()) {
    // A worker of this queue destroys it: its thread cannot wait for itself, nor be joined by itself. The thread runs
    // what is still queued, then hands the queue's remains to the process-wide queue, whose thread destroys them
    // (joining the serial queue's thread, which has nothing left to do but return).
    class RemainsDeleter : public NQIThreadWorker {
    public:
      explicit RemainsDeleter(Impl* r) noexcept : remains(r) {}
      RemainsDeleter(const RemainsDeleter&) = delete;
      RemainsDeleter& operator=(const RemainsDeleter&) = delete;
      // Also when destroyed unrun, at the process-wide queue's end.
      ~RemainsDeleter() override {
        remains->queue.joinThread();
        remains->queue.destroyLeft();
        delete remains;
      }
      void start() override {}
      void stop() override {}

    private:
      Impl* const remains;
    };
    Impl* const remains = impl.release();
    remains->queue.endOnQueueThread([remains] {
      std::unique_ptr<NQIThreadWorker> deleter;
      try {
        deleter = std::make_unique<RemainsDeleter>(remains);
        executeTaskLater(std::move(deleter));
      } catch (...) {
        // Not taken (no memory): the remains are left as they are for good; this thread cannot destroy them.
        (void)deleter.release();
      }
    });
    return;
  }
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
