#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <TarnNqUtility/internal/WaiterHandOff.h>

#include <stdexcept>
#include <string>

namespace Tarnwick::Vistrelle::Foundation {

namespace {
// The tasks whose hooks run on this thread, innermost first: a hook may drive another task, whose hooks then run
// inside it. Each frame lives on the stack of the call that runs the hooks.
struct HookFrame {
  const NQIncrementalTask* task;
  const HookFrame* outer;
};
// Initial-exec: read and written around every increment, so it is reached with one thread-pointer-relative load
// instead of a call into the dynamic loader; the few bytes fit the static space the loader keeps for libraries
// loaded later.
#if defined(__ELF__)
#define TARNNQ_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define TARNNQ_FAST_TLS
#endif
thread_local const HookFrame* hooksRunning TARNNQ_FAST_TLS = nullptr;

// Marks the hooks of `task` as running on this thread for its lifetime.
class InHooks {
public:
  explicit InHooks(const NQIncrementalTask* task) : frame{task, hooksRunning} { hooksRunning = &frame; }
  InHooks(const InHooks&) = delete;
  InHooks& operator=(const InHooks&) = delete;
  ~InHooks() { hooksRunning = frame.outer; }

private:
  HookFrame frame;
};

// The task's lock is not recursive: a call from one of its own hooks would wait for that hook.
void refuseFromOwnHook(const NQIncrementalTask* task, const char* what) {
  for (const HookFrame* frame = hooksRunning; frame != nullptr; frame = frame->outer) {
    if (frame->task == task) {
      throw std::logic_error(std::string("NQIncrementalTask::") + what +
                             " called from one of the task's own hooks: it would wait for the hook itself");
    }
  }
}
} // namespace

std::string_view toString(NQIncrementalTask::Status status) noexcept {
  using Status = NQIncrementalTask::Status;
  switch (status) {
  case Status::InProgress:
    return "InProgress";
  case Status::Cancelled:
    return "Cancelled";
  case Status::Failed:
    return "Failed";
  case Status::Completed:
    return "Completed";
  }
  return {};
}

NQIncrementalTask::NQIncrementalTask() = default;
NQIncrementalTask::~NQIncrementalTask() = default;

// The lock is taken by a first attempt or, when that fails, after the check that this is not a call from the task's
// own hook (which holds it); the analysis cannot follow the two ways in.
NQIncrementalTask::Status NQIncrementalTask::runIncrement() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  if (!lock.tryLock()) {
    refuseFromOwnHook(this, "runIncrement"); // only a held lock can be our own hook's
    lock.lock();
  }
  struct Unlock {
    NQMutex& mutex;
    ~Unlock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { mutex.unlock(); }
  } unlockOnReturn{lock};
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
  const InHooks hooks(this);
  doWork();
  updateProgress();
}

using WaiterGuard = detail::WaitingLockGuard<NQMutex>;

// The lock is held from one increment to the next except for the hand-off in between, which the analysis cannot
// follow through the hand-off's callbacks.
void NQIncrementalTask::runToCompletion() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  refuseFromOwnHook(this, "runToCompletion");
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
  refuseFromOwnHook(this, "cancel");
  WaiterGuard guard(lock, waiting);
  {
    const InHooks hooks(this);
    cancelWork();
  }
  if (status != Status::Failed) {
    storeStatus(Status::Cancelled);
  }
}

NQIncrementalTask::Status NQIncrementalTask::getStatus() {
  refuseFromOwnHook(this, "getStatus");
  WaiterGuard guard(lock, waiting);
  return status;
}

int NQIncrementalTask::getProgress() {
  refuseFromOwnHook(this, "getProgress");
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
