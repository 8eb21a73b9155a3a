#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <TarnNqUtility/platform/Platform.h>

namespace Tarnwick::Vistrelle::Foundation {

NQIncrementalTask::NQIncrementalTask() = default;
NQIncrementalTask::~NQIncrementalTask() = default;

NQIncrementalTask::Status NQIncrementalTask::runIncrement() {
  NQLockGuard<NQMutex> guard(lock);
  if (status == Status::InProgress) {
    if (!timing) {
      stopwatch.start();
      timing = true;
    }
    doWork();
    updateProgress();
  }
  return status;
}

namespace {
// Holds the task's lock like NQLockGuard, and counts the caller as waiting for it until it is taken, so that
// runToCompletion lets the caller in between two increments.
class TARNNQ_SCOPED_CAPABILITY WaitingGuard {
public:
  WaitingGuard(NQMutex& m, std::atomic<int>& waiting) TARNNQ_ACQUIRE(m) : mutex(m) {
    waiting.fetch_add(1);
    try {
      mutex.lock();
    } catch (...) {
      waiting.fetch_sub(1);
      throw;
    }
    waiting.fetch_sub(1);
  }
  WaitingGuard(const WaitingGuard&) = delete;
  WaitingGuard& operator=(const WaitingGuard&) = delete;
  ~WaitingGuard() TARNNQ_RELEASE() { mutex.unlock(); }

private:
  NQMutex& mutex;
};
} // namespace

void NQIncrementalTask::runToCompletion() {
  while (readStatus() == Status::InProgress) {
    runIncrement();
    letWaitersIn();
  }
}

NQIncrementalTask::Status NQIncrementalTask::readStatus() {
  NQLockGuard<NQMutex> guard(lock);
  return status;
}

void NQIncrementalTask::letWaitersIn() {
  while (waiting.load() != 0) {
    platform::yieldThread();
  }
}

void NQIncrementalTask::cancel() {
  WaitingGuard guard(lock, waiting);
  cancelWork();
  if (status != Status::Failed) {
    storeStatus(Status::Cancelled);
  }
}

NQIncrementalTask::Status NQIncrementalTask::getStatus() {
  WaitingGuard guard(lock, waiting);
  return status;
}

int NQIncrementalTask::getProgress() {
  WaitingGuard guard(lock, waiting);
  return progress;
}

double NQIncrementalTask::getRuntime() { return stopwatch.getElapsedTimeInMilliSec(); }

// The hooks that call this run inside runIncrement or cancel, which hold the lock; the analysis cannot follow
// the lock through the virtual call into a derived class.
void NQIncrementalTask::setStatus(Status value) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { storeStatus(value); }

void NQIncrementalTask::storeStatus(Status value) {
  status = value;
  if (value != Status::InProgress && timing) {
    stopwatch.stop();
    timing = false;
  }
}

void NQIncrementalTask::updateProgress() {
  progress = computeProgress();
  if (status != Status::Failed && status != Status::Completed && progress >= 100) {
    complete();
  }
}

void NQIncrementalTask::complete() {
  completeWork();
  if (status != Status::Failed) {
    storeStatus(Status::Completed);
  }
}

void NQIncrementalTask::completeWork() {}
void NQIncrementalTask::cancelWork() {}

NQIncrementalTaskThreadWorker::NQIncrementalTaskThreadWorker(NQIncrementalTask& t) : task(t) {}
NQIncrementalTaskThreadWorker::~NQIncrementalTaskThreadWorker() = default;

void NQIncrementalTaskThreadWorker::start() { task.runToCompletion(); }
void NQIncrementalTaskThreadWorker::stop() { task.cancel(); }

} // namespace Tarnwick::Vistrelle::Foundation
