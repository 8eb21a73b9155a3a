// The process-wide background queue behind executeTaskLater, and its module-wide objects.
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <TarnNqUtility/internal/ConstantInit.h>
#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/platform/Process.h>
#include <TarnNqUtility/threading/NQThread.h>
#include <TarnNqUtility/threading/internal/FunctionWorker.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {
namespace {

// The module-wide objects, in the order of their definitions (they are destroyed in the reverse order):
//   taskThreadMutex  guards taskThread; constant-initialised, so it is usable before any dynamic initialisation
//                    (on Windows, where that cannot be, initialised first, when the library loads)
//   taskQueue        the one queue of the process, and the worker every queue thread runs (see WorkQueue.cpp for
//                    how it hands work to its thread); created when the library is loaded (its list of workers
//                    and its condition variable cannot be constant-initialised)
//   taskThread       the thread object of the current or latest queue thread; constant-initialised and empty until
//                    the first thread starts. Its destruction is where the module ends (endOfModule below).
// The TARNNQ_CONSTANT_INIT marks make the compiler hold the constant-initialised ones to it.
// The g_ prefix is kept for exported variables; these are internal to this file.
TARNNQ_CONSTANT_INIT_PLAIN_MUTEX detail::PlainMutex taskThreadMutex;
class ProcessQueue;
extern ProcessQueue taskQueue;

// The end of the module: process end (also exit() from a queued worker) or library unload. The steps, in the order
// they run:
//  1. No queue thread is started any more: a hand-over from now on only appends.
//  2. A running queue thread is waited for; it runs every queued worker, also those that they queue in turn (those
//     only append, by step 1 and because a running thread is committed to look again). If this is the queue thread
//     itself (a worker called exit()), nothing can be waited for: the thread object is left alone for good.
//  3. What is still queued is destroyed without running: workers queued with no queue thread running (after a
//     failed thread start, or handed over while the library is being unloaded), and, after exit() from a worker, the
//     workers queued behind it, since no thread is left to run them. Hand-overs from their destructors only append
//     and are destroyed as well.
// A port to another system keeps these steps and their order; only the way it is reached may differ. Where the
// system has stopped every other thread before the module ends (Windows' process end), none of them can be taken.
void endOfModule();

// The type of taskThread: a std::unique_ptr<NQThread> whose destruction ends the module. The plain pointer's
// destructor would join a running queue thread without first stopping thread starts; endOfModule takes the steps in
// order and leaves the pointer empty.
class TaskThread : public std::unique_ptr<NQThread> {
public:
  constexpr TaskThread() noexcept = default;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  ~TaskThread() { endOfModule(); }
};

extern TaskThread taskThread; // defined after the queue, as described above

class ProcessQueue : public detail::WorkQueue {
public:
  ProcessQueue() : WorkQueue(taskThreadMutex, taskThread, "NQTaskQueue") {
    // Where unloading could not wait for the queue thread (Windows), the library stays loaded until process end.
    detail::keepLoadedUntilProcessEnd();
    // After fork() the child's queue must run new hand-overs although the queue thread was not copied into it.
    detail::registerForkHandlers([] { taskQueue.beforeFork(); }, [] { taskQueue.afterForkInParent(); },
                                 [] { taskQueue.afterForkInChild(); });
  }
};

ProcessQueue taskQueue;

TARNNQ_CONSTANT_INIT TaskThread taskThread;

void endOfModule() {
  if (detail::otherThreadsWereStopped()) {
    // Windows, at process end: the system has already stopped the queue thread, wherever it was. Nothing can be
    // waited for or locked; what is still queued is neither run nor destroyed, and the system reclaims it.
    taskQueue.abandon();
    return;
  }
  taskQueue.close();       // 1
  taskQueue.joinThread();  // 2
  taskQueue.destroyLeft(); // 3
}

} // namespace

void executeTaskLater(std::unique_ptr<NQIThreadWorker>&& task) { taskQueue.handOver(task); }

void executeTaskLater(std::function<void()> job) {
  if (!job) {
    throw std::invalid_argument("executeTaskLater: the function handed over is empty");
  }
  std::unique_ptr<NQIThreadWorker> worker = std::make_unique<detail::FunctionWorker>(std::move(job));
  taskQueue.handOver(worker);
}

void setTaskQueueIdleTime(std::chrono::milliseconds idleTime) noexcept { taskQueue.setIdleTime(idleTime); }

bool waitForTaskQueue(std::chrono::milliseconds timeout) { return taskQueue.waitFor(timeout); }

} // namespace Tarnwick::Vistrelle::Foundation
