#include <TarnNqUtility/threading/NQThread.h>

#include <TarnNqUtility/platform/Threads.h>
#include <TarnNqUtility/threading/internal/ThreadSeams.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

namespace {
// The end of one run, told to the joins. Shared by the owner, the run's thread and every thread in a join, so the
// thread may still signal it after its last access to the record, and a join never touches the record once it
// waits: the owner may destroy the thread object meanwhile.
struct RunEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  // What the run's thread frees once it has ended, when the object was destroyed from its own worker: its record
  // (type-erased: the record's type is the thread object's own) and, for a self-contained thread, its worker.
  std::unique_ptr<void, void (*)(void*)> record{nullptr, [](void*) {}};
  std::unique_ptr<NQIThreadWorker> worker;
};

std::function<void()> joinWaiting; // testing seam, see ThreadSeams.h
} // namespace

void detail::setThreadJoinSeamForTesting(std::function<void()> seam) { joinWaiting = std::move(seam); }

struct NQThread::ThreadData {
  NQIThreadWorker* const worker;
  // Set from `start` until the worker's `start` has returned on the thread.
  std::atomic<bool> running{false};
  // The running thread's platform id, 0 while none runs.
  std::atomic<std::uint64_t> threadId{0};
  // The native thread of the latest run; touched only by the owner.
  std::unique_ptr<std::thread> thread;
  // The name each run's thread is given before the worker starts; touched only by the owner.
  std::string name;
  // The end of the latest run; touched only by the owner (the run's thread holds a copy).
  std::shared_ptr<RunEnd> end;

  explicit ThreadData(NQIThreadWorker* w) : worker(w) {}
};

namespace {

// Runs on the new native thread. It gets copies of what it needs rather than the thread object, and its store to
// `running` is the last thing it does to the record: from then on the owner may destroy the record and the worker.
void threadRoutine(NQIThreadWorker* worker, std::atomic<bool>* running, std::atomic<std::uint64_t>* threadId,
                   const std::string& name, const std::shared_ptr<RunEnd>& end) {
  detail::setCurrentThreadName(name.c_str()); // before the worker's first instruction
  threadId->store(detail::currentThreadId());
  running->store(true);
  worker->start(); // not caught: an escaping exception ends the process
  threadId->store(0);
  running->store(false);
  // No longer the record: `end` is this thread's own reference.
  std::unique_ptr<void, void (*)(void*)> record{nullptr, [](void*) {}};
  std::unique_ptr<NQIThreadWorker> ownedWorker;
  {
    std::lock_guard<std::mutex> guard(end->mutex);
    end->ended = true;
    record = std::move(end->record);
    ownedWorker = std::move(end->worker);
  }
  end->changed.notify_all();
  // The worker, then the record, of an object destroyed by its own worker.
  ownedWorker.reset();
  record.reset();
}

// Releases the native thread of a run that has ended. The routine has already cleared `running`, so joining
// waits only for the thread's last few instructions; we join rather than detach so that no thread still executes
// library code once its thread object is gone (the library may be unloaded right after).
void releaseFinished(std::unique_ptr<std::thread>& thread) {
  if (thread->joinable()) {
    thread->join();
  }
  thread.reset();
}

} // namespace

NQThread::NQThread(NQIThreadWorker* worker) : data(std::make_unique<ThreadData>(worker)) {}

NQThread::~NQThread() {
  if (!data) {
    return; // handed over to its own run by a derived destructor
  }
  if (isCurrent()) {
    releaseToOwnRun(nullptr);
    return;
  }
  shutdownAsOwner();
}

void NQThread::releaseToOwnRun(std::unique_ptr<NQIThreadWorker> alsoFree) noexcept {
  ThreadData& record = *data;
  record.worker->stop();
  record.thread->detach(); // nobody is left to join it: it ends by itself
  record.thread.reset();
  const std::shared_ptr<RunEnd> end = record.end;
  std::lock_guard<std::mutex> guard(end->mutex);
  end->record =
      std::unique_ptr<void, void (*)(void*)>(data.release(), [](void* p) { delete static_cast<ThreadData*>(p); });
  end->worker = std::move(alsoFree);
}

void NQThread::shutdown() {
  if (isCurrent()) {
    throw std::logic_error("NQThread::shutdown called from the thread's own worker: it would wait for itself");
  }
  shutdownAsOwner();
}

void NQThread::shutdownAsOwner() {
  if (!data->thread) {
    return;
  }
  if (data->running.load() && data->thread->joinable()) {
    data->worker->stop();
    data->thread->join();
  }
  releaseFinished(data->thread);
}

void NQThread::start() {
  if (data->running.load()) {
    return;
  }
  // Set before the native thread exists, so that join, the destructor and isRunning() see the run at once.
  data->running.store(true);
  if (data->thread) {
    releaseFinished(data->thread);
  }
  try {
    data->end = std::make_shared<RunEnd>();
    data->thread = std::make_unique<std::thread>(threadRoutine, data->worker, &data->running, &data->threadId,
                                                 data->name, data->end);
  } catch (...) {
    // No thread will ever clear the flag: report the object idle again so that a later start retries.
    data->thread.reset();
    data->running.store(false);
    throw;
  }
}

void NQThread::stop() { data->worker->stop(); }

void NQThread::join() { (void)join(std::chrono::milliseconds::max()); }

bool NQThread::join(std::chrono::milliseconds timeout) {
  // Checked first: the thread's own worker must not touch `end`, which its owner may be storing right now.
  if (isCurrent()) {
    throw std::logic_error("NQThread::join called from the thread's own worker: it would wait for itself");
  }
  if (!data->running.load() || !data->end) {
    return true;
  }
  // From here on only this copy is used: the owner may destroy the object while this join waits.
  const std::shared_ptr<RunEnd> end = data->end;
  std::unique_lock<std::mutex> guard(end->mutex);
  if (joinWaiting) {
    joinWaiting();
  }
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const bool forever = timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (forever) {
    end->changed.wait(guard, [&end] { return end->ended; });
    return true;
  }
  // The native thread itself is joined by the owner (the next start or the destructor): it has only its last few
  // instructions left once the run has ended.
  return end->changed.wait_until(guard, now + timeout, [&end] { return end->ended; });
}

void NQThread::sleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) {
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + duration;
  for (auto now = start; now < deadline; now = Clock::now()) {
    std::this_thread::sleep_for(deadline - now);
  }
}

void NQThread::sleep(unsigned long milliseconds) {
  if (milliseconds == 0) {
    return;
  }
  constexpr unsigned long longest = 0xFFFFFFFFUL;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(milliseconds < longest ? milliseconds : longest);
  for (auto now = start; now < deadline; now = Clock::now()) {
    std::this_thread::sleep_for(deadline - now);
  }
}

void NQThread::setName(const std::string& name) { data->name = name; }

std::string NQThread::getName() const { return data->name; }

bool NQThread::isRunning() const { return data->running.load(); }

bool NQThread::isCurrent() const {
  if (!data) {
    return false;
  }
  const std::uint64_t id = data->threadId.load();
  return id != 0 && id == detail::currentThreadId();
}

NQSelfContainedThread::NQSelfContainedThread(NQIThreadWorker* worker) try : NQThread(worker), ownedWorker(worker) {
} catch (...) {
  delete worker; // ownership was handed over: do not leak it when the base cannot be built
}

NQSelfContainedThread::~NQSelfContainedThread() {
  if (isCurrent()) {
    // The worker's start is the caller: it and the record live on until the run has ended.
    releaseToOwnRun(std::move(ownedWorker));
    return;
  }
  shutdownAsOwner(); // the worker must not die while its start may still run
  ownedWorker.reset();
}

} // namespace Tarnwick::Vistrelle::Foundation
