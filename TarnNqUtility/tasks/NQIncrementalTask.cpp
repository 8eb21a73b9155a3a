#include <TarnNqUtility/tasks/NQIncrementalTask.h>

namespace Tarnwick::Vistrelle::Foundation {

NQIncrementalTask::NQIncrementalTask() = default;
NQIncrementalTask::~NQIncrementalTask() = default;

NQIncrementalTask::Status NQIncrementalTask::runIncrement() {
  NQLockGuard<NQMutex> guard(lock);
  if (status == Status::InProgress) {
    if (!stopwatch.isRunning()) {
      stopwatch.start();
    }
    doWork();
    updateProgress();
  }
  return status;
}

void NQIncrementalTask::runToCompletion() {
  while (getStatus() == Status::InProgress) {
    runIncrement();
  }
}

void NQIncrementalTask::cancel() {
  NQLockGuard<NQMutex> guard(lock);
  cancelWork();
  if (status != Status::Failed) {
    storeStatus(Status::Cancelled);
  }
}

NQIncrementalTask::Status NQIncrementalTask::getStatus() {
  NQLockGuard<NQMutex> guard(lock);
  return status;
}

int NQIncrementalTask::getProgress() {
  NQLockGuard<NQMutex> guard(lock);
  return progress;
}

double NQIncrementalTask::getRuntime() { return stopwatch.getElapsedTimeInMilliSec(); }

// The hooks that call this run inside runIncrement or cancel, which hold the lock; the analysis cannot follow
// the lock through the virtual call into a derived class.
void NQIncrementalTask::setStatus(Status value) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { storeStatus(value); }

void NQIncrementalTask::storeStatus(Status value) {
  status = value;
  if (value != Status::InProgress && stopwatch.isRunning()) {
    stopwatch.stop();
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

NQIncrementalTaskThreadWorker::NQIncrementalTaskThreadWorker(NQIncrementalTask &t) : task(t) {}
NQIncrementalTaskThreadWorker::~NQIncrementalTaskThreadWorker() = default;

void NQIncrementalTaskThreadWorker::start() { task.runToCompletion(); }
void NQIncrementalTaskThreadWorker::stop() { task.cancel(); }

} // namespace Tarnwick::Vistrelle::Foundation
