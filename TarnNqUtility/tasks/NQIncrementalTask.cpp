#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <TarnNqUtility/internal/WaiterHandOff.h>

namespace Tarnwick::Vistrelle::Foundation {

NQIncrementalTask::NQIncrementalTask() = default;
NQIncrementalTask::~NQIncrementalTask() = default;

NQIncrementalTask::Status NQIncrementalTask::runIncrement() {
  NQLockGuard<NQMutex> guard(lock);
  if (status == Status::InProgress) {
    increment();
  }
  return status;
}

void NQIncrementalTask::increment() {
  if (!timing) {
    stopwatch.start();
    timing = true;
  }
  doWork();
  updateProgress();
}

using WaiterGuard = detail::WaitingLockGuard<NQMutex>;

// The lock is held from one increment to the next except for the hand-off in between, which the analysis cannot
// follow through the hand-off's callbacks.
void NQIncrementalTask::runToCompletion() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  detail::WaiterHandOff handOff(waiting);
  lock.lock();
  for (;;) {
    // The status check and the increment share one critical section; a cancel let in at the hand-off below is
    // seen here.
    if (status != Status::InProgress) {
      lock.unlock();
      return;
    }
    try {
      increment();
    } catch (...) {
      lock.unlock();
      throw;
    }
    lock.unlock();
    handOff.admitWaitersThenLock(lock);
  }
}

void NQIncrementalTask::cancel() {
  WaiterGuard guard(lock, waiting);
  cancelWork();
  if (status != Status::Failed) {
    storeStatus(Status::Cancelled);
  }
}

NQIncrementalTask::Status NQIncrementalTask::getStatus() {
  WaiterGuard guard(lock, waiting);
  return status;
}

int NQIncrementalTask::getProgress() {
  WaiterGuard guard(lock, waiting);
  return progress;
}

NQIncrementalTask::Status NQIncrementalTask::peekStatus() const {
  return publishedStatus.load(std::memory_order_acquire);
}

int NQIncrementalTask::peekProgress() const { return publishedProgress.load(std::memory_order_acquire); }

double NQIncrementalTask::getRuntime() { return stopwatch.getElapsedTimeInMilliSec(); }

// The hooks that call this run inside runIncrement or cancel, which hold the lock; the analysis cannot follow
// the lock through the virtual call into a derived class.
void NQIncrementalTask::setStatus(Status value) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { storeStatus(value); }

void NQIncrementalTask::storeStatus(Status value) {
  status = value;
  publishedStatus.store(value, std::memory_order_release);
  if (value != Status::InProgress && timing) {
    stopwatch.stop();
    timing = false;
  }
}

void NQIncrementalTask::updateProgress() {
  progress = computeProgress();
  publishedProgress.store(progress, std::memory_order_release);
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
