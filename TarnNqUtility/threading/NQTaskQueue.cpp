// The process-wide background queue behind executeTaskLater, and its module-wide objects.
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <deque>
#include <memory>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {
namespace {

using Guard = NQLockGuard<NQMutex>;
using Workers = std::deque<std::unique_ptr<NQIThreadWorker>>;

// How the queue makes sure that every appended worker runs without waiting for a further call.
//
// The queue keeps one flag beside its workers, `threadActive`, guarded by the same lock as `tasks`. It is set while a
// queue thread is committed to look at the queue again, from the moment a caller decides to start one until that
// thread has found the queue empty. Two rules, both applied under `tasksMutex`:
//  1. The queue thread decides to end only in the critical section in which it finds `tasks` empty, and clears
//     `threadActive` in that same critical section. After that it never touches the queue again.
//  2. A caller appends its worker and reads `threadActive` in one critical section. If the flag is set, the caller
//     is done; if it is clear, the caller sets it and starts a new queue thread after the critical section.
// Appends and the thread's emptiness tests are totally ordered by the lock. If a caller's append comes first, the
// thread's test sees the worker, so the thread does not end and will take it. If the thread's test comes first, the
// thread has already cleared the flag, so the caller sees it clear and starts a new thread itself. There is no
// third case: the window in which a thread has decided to end but still looks running does not exist for callers,
// because they ask the flag, not the thread object. A call on the queue thread (from a worker) always finds the flag
// set, since the flag is set for as long as that thread runs workers, so it only appends.
//
// One queue thread at a time: a new thread is started only by the one caller that turned the flag from clear to
// set, and the flag is clear only once the previous thread has stopped looking at the queue. The starting caller
// first destroys the previous thread object under `taskThreadMutex`; that joins the old native thread, which has
// nothing left to do but return, so at most one native queue thread exists at any moment. Order stays first in,
// first out: the queue thread takes all waiting workers at once, oldest first, and runs them before it looks again;
// later appends queue behind them.
//
// Compared with taking `taskThreadMutex` on every call, only the caller that starts a thread takes it; every other
// call costs one short critical section on `tasksMutex`.
//
// End of the module (process end or library unload). The module-wide objects are destroyed in reverse order of
// definition: `queueEnd`, `taskThread`, `taskQueue`, `taskThreadMutex`. `queueEnd` sets `closing` under both locks,
// after which no caller starts a thread (a caller that was starting one has finished, since `queueEnd` waited for
// `taskThreadMutex`), so nothing but this destruction touches `taskThread` from then on. Destroying `taskThread`
// waits for a running queue thread, which keeps running workers until the queue is empty; workers that those
// workers queue in the meantime only append (rule 2, the flag is set) and are run as well. Then `taskQueue` destroys
// what is left without running it; a destructor that hands over another worker at that point only appends, and
// the destructor loops until nothing is left.

// The module-wide objects are internal to this file; the g_ prefix is kept for exported variables.
// Guards `taskThread`. Taken before `tasksMutex`, never while a worker runs.
NQMutex taskThreadMutex; // NOLINT(readability-identifier-naming)

class TaskQueue : public NQIThreadWorker {
public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  ~TaskQueue() override;

  // Appends the worker, taking it out of `task` (which keeps it if the append throws). Returns true when the caller
  // has become responsible for starting a queue thread.
  bool append(std::unique_ptr<NQIThreadWorker>& task) TARNNQ_EXCLUDES(tasksMutex);
  // Called by the responsible caller under `taskThreadMutex`: false (and no longer responsible) once the module is
  // ending, so that no thread is started any more.
  bool confirmStart() TARNNQ_REQUIRES(taskThreadMutex) TARNNQ_EXCLUDES(tasksMutex);
  // The responsible caller could not start a thread: a later call will try again.
  void startFailed() TARNNQ_REQUIRES(taskThreadMutex) TARNNQ_EXCLUDES(tasksMutex);
  // No thread is started from now on.
  void close() TARNNQ_REQUIRES(taskThreadMutex) TARNNQ_EXCLUDES(tasksMutex);

  // The body of every queue thread: runs workers until it finds the queue empty.
  void start() override;
  // A running queue thread cannot be stopped early.
  void stop() override {}

private:
  Workers tasks TARNNQ_GUARDED_BY(tasksMutex);
  NQMutex tasksMutex TARNNQ_ACQUIRED_AFTER(taskThreadMutex);
  bool threadActive TARNNQ_GUARDED_BY(tasksMutex) = false;
  bool closing TARNNQ_GUARDED_BY(tasksMutex) = false;
  // The workers the queue thread has taken out of `tasks`, oldest first. Only the queue thread touches it.
  Workers batch;
};

TaskQueue::~TaskQueue() {
  // No queue thread runs any more. Destroy what is left in order; a destructor may queue more, so look again.
  for (;;) {
    Workers left;
    {
      Guard guard(tasksMutex);
      closing = true;
      left.swap(tasks);
    }
    if (left.empty()) {
      return;
    }
    while (!left.empty()) {
      left.pop_front();
    }
  }
}

bool TaskQueue::append(std::unique_ptr<NQIThreadWorker>& task) {
  Guard guard(tasksMutex);
  tasks.push_back(std::move(task)); // strong guarantee: on failure `task` still holds the worker
  if (threadActive || closing) {
    return false;
  }
  threadActive = true;
  return true;
}

bool TaskQueue::confirmStart() {
  Guard guard(tasksMutex);
  if (closing) {
    threadActive = false;
    return false;
  }
  return true;
}

void TaskQueue::startFailed() {
  Guard guard(tasksMutex);
  threadActive = false;
}

void TaskQueue::close() {
  Guard guard(tasksMutex);
  closing = true;
}

void TaskQueue::start() {
  for (;;) {
    {
      Guard guard(tasksMutex);
      if (tasks.empty()) {
        threadActive = false; // rule 1: decided under the lock of the emptiness test; the queue is not touched again
        return;
      }
      batch.swap(tasks);
    }
    while (!batch.empty()) {
      std::unique_ptr<NQIThreadWorker> worker = std::move(batch.front());
      batch.pop_front();
      worker->start(); // no lock held: the worker may hand over more work
      worker.reset();  // destroyed on this thread, before the next one starts
    }
  }
}

// The one queue of the process; also the worker that every queue thread runs.
TaskQueue taskQueue; // NOLINT(readability-identifier-naming)

// The thread object of the current or latest queue thread; empty until the first thread is started.
std::unique_ptr<NQThread> taskThread TARNNQ_GUARDED_BY(taskThreadMutex); // NOLINT(readability-identifier-naming)

// Defined last, so destroyed first: stops thread starts before `taskThread` goes.
struct QueueEnd {
  QueueEnd() = default;
  QueueEnd(const QueueEnd&) = delete;
  QueueEnd& operator=(const QueueEnd&) = delete;
  ~QueueEnd() {
    Guard guard(taskThreadMutex);
    taskQueue.close();
  }
} queueEnd; // NOLINT(readability-identifier-naming)

} // namespace

void executeTaskLater(std::unique_ptr<NQIThreadWorker>&& task) {
  if (!taskQueue.append(task)) {
    return;
  }
  Guard guard(taskThreadMutex);
  if (!taskQueue.confirmStart()) {
    return;
  }
  try {
    // The previous queue thread has stopped looking at the queue: this joins it as it returns.
    taskThread.reset();
    taskThread = std::make_unique<NQThread>(&taskQueue);
    taskThread->start();
  } catch (...) {
    taskThread.reset();
    taskQueue.startFailed(); // the worker stays queued; the next call starts a thread for it
    throw;
  }
}

} // namespace Tarnwick::Vistrelle::Foundation
