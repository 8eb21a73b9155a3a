#pragma once

// The one implementation of a serial background queue, shared by the process-wide queue (executeTaskLater) and by
// NQSerialQueue. Internal: not installed.
//
// A queue runs its workers one after another, first in first out across all calling threads, on one queue thread at
// a time; the thread is started on demand and ends when it finds the queue empty, or, with an idle time set, once
// the queue has stayed empty for that long (a hand-over in the meantime wakes it instead of starting a thread). Its
// owner keeps the thread object and the lock that guards it (the process-wide queue keeps them as module-wide objects
// of their own) and decides what happens at the end of the queue's life with the three steps close(), joinThread() and
// destroyLeft().

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace Tarnwick::Vistrelle::Foundation::detail {

class WorkQueue : public NQIThreadWorker {
public:
  // `threadMutex` guards `thread`, the slot for the queue thread's object; both belong to the owner and must outlive
  // every call that may start a thread (they may be defined after the queue). Each queue thread is named
  // `threadName`.
  WorkQueue(PlainMutex& threadMutex, std::unique_ptr<NQThread>& thread, std::string threadName);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  // Destroys, without running them, workers that are still queued (see destroyLeft).
  ~WorkQueue() override;

  // Appends the worker, taking it out of `task`, and starts a queue thread when none is committed to take it.
  // std::invalid_argument for an empty `task` (nothing queued). A failed append leaves the worker in `task`; a failed
  // thread start leaves it queued, and the next hand-over starts a thread for it.
  void handOver(std::unique_ptr<NQIThreadWorker>& task) TARNNQ_EXCLUDES(threadMutex, tasksMutex);

  // True once every worker handed over before the call, and whatever those workers handed over in turn, has run and
  // been destroyed; false when `timeout` passes first. std::logic_error on this queue's own thread. A wait still
  // asleep when the queue's end begins (close) never returns: the process is ending, or the queue is being destroyed
  // under it, and returning would run the caller on into a library or a queue that is being torn down.
  bool waitFor(std::chrono::milliseconds timeout) TARNNQ_EXCLUDES(tasksMutex);

  // How long the queue thread waits for more work once it finds the queue empty, before it ends; zero (the start)
  // ends it at once. A thread already waiting follows the new time from when it began to wait.
  void setIdleTime(std::chrono::milliseconds idle) noexcept;

  // True on this queue's thread, inside a worker it runs.
  bool onQueueThread() const noexcept;

  // Starts a thread for work left queued by a failed thread start (nothing when a thread is committed or nothing is
  // queued). Throws what starting a thread throws.
  void restartIfStranded() TARNNQ_EXCLUDES(threadMutex, tasksMutex);

  // The end of the queue's life, as three steps in the order they must run:
  //  1. close(): no queue thread is started from now on; a hand-over only appends. Waits asleep stay asleep.
  //  2. joinThread(): waits for a running queue thread, which runs every queued worker (also those they queue) before
  //     it ends. Called on the queue thread itself (a worker ended the process) it cannot wait: the thread object is
  //     left alone for good, and the workers behind the running one stay queued.
  //  3. destroyLeft(): destroys, without running them, the workers still queued (a hand-over from one of their
  //     destructors only appends, and is destroyed as well).
  void close() TARNNQ_EXCLUDES(threadMutex, tasksMutex);
  void joinThread() TARNNQ_EXCLUDES(threadMutex, tasksMutex);
  void destroyLeft() TARNNQ_EXCLUDES(tasksMutex);
  // Instead of the three steps, on the queue's own thread (one of its workers ends the queue's life): nothing can be
  // waited for there, so the end is left to the thread. No thread is started any more and waits asleep stay asleep,
  // as after close(); the thread goes on with what is queued (also what that queues in turn), and once it finds the
  // queue empty it calls `atEnd` as the last thing it does with the queue. `atEnd` must see to the queue's
  // destruction on another thread (the queue's thread object cannot be joined by its own thread); if the thread
  // never comes back (the worker ended the process), `atEnd` is never called.
  void endOnQueueThread(std::function<void()> atEnd) TARNNQ_EXCLUDES(threadMutex, tasksMutex);
  // Instead of the three steps, when the system has already stopped every other thread (Windows' process end): the
  // queue and its thread object are left as they are, without a lock; the destructor then destroys only what the
  // calling thread, when it is the queue thread, had taken and not reached.
  void abandon() TARNNQ_NO_THREAD_SAFETY_ANALYSIS;

  // fork() support: beforeFork takes the queue's locks, afterForkInParent releases them, afterForkInChild makes the
  // child's queue usable (see the function) and releases them. The locks are held from one handler to the next, which
  // the lock analysis cannot follow.
  void beforeFork() TARNNQ_NO_THREAD_SAFETY_ANALYSIS;
  void afterForkInParent() TARNNQ_NO_THREAD_SAFETY_ANALYSIS;
  void afterForkInChild() TARNNQ_NO_THREAD_SAFETY_ANALYSIS;

  // The body of every queue thread: runs workers until it finds the queue empty.
  void start() override;
  // A running queue thread cannot be stopped early.
  void stop() override {}

private:
  // On the queue thread: destroys, unrun, the workers of its batch not reached yet. Elsewhere: nothing.
  void destroyOwnBatch() noexcept;

  // One queued worker. `root` is the hand-over number of the worker handed over from outside the queue thread that
  // this one descends from (its own number when it was handed over from outside); waitFor follows it.
  struct Entry {
    Entry(std::unique_ptr<NQIThreadWorker>&& w, std::uint64_t r) noexcept : worker(std::move(w)), root(r) {}
    std::unique_ptr<NQIThreadWorker> worker;
    std::uint64_t root;
  };
  using Entries = std::deque<Entry>;

  // A caller of waitFor: done once `finished` reaches `need`, the last hand-over number descending from a hand-over
  // numbered at most `target`.
  struct Waiter {
    std::uint64_t target;
    std::uint64_t need;
    Waiter* next;
  };

  // What callers of waitFor sleep on, apart from the queue, so that the queue's end can leave it behind, never torn
  // down, while a caller still sleeps on it (destroying a condition variable waits for its sleepers to wake).
  // Everything a waiter touches after it has gone to sleep is in here.
  struct WaitRoom {
    PlainMutex mutex; // taken after tasksMutex when both are held
    std::condition_variable wake;
    Waiter* waiters TARNNQ_GUARDED_BY(mutex) = nullptr;
    // Set when the queue's end begins: from then on nobody leaves the room.
    bool closed TARNNQ_GUARDED_BY(mutex) = false;
    std::atomic<int> count{0};
    // Workers run and destroyed so far. Written by the queue thread only; in hand-over order, since workers run in
    // it.
    std::atomic<std::uint64_t> finished{0};
  };

  // What a hand-over leaves to its caller once the worker is queued.
  enum class AfterAppend { Nothing, StartThread, WakeThread };
  AfterAppend append(std::unique_ptr<NQIThreadWorker>& task) TARNNQ_EXCLUDES(tasksMutex);
  // The queue thread's look at the queue: takes every waiting worker into `taken` (true), or, when there is none
  // (also after the idle time), ends the thread's commitment and hands back what to call as it ends (false).
  bool takeWork(Entries& taken, std::function<void()>& atEnd) TARNNQ_EXCLUDES(tasksMutex);
  bool confirmStart() TARNNQ_REQUIRES(threadMutex) TARNNQ_EXCLUDES(tasksMutex);
  void startThread() TARNNQ_REQUIRES(threadMutex) TARNNQ_EXCLUDES(tasksMutex);
  void startFailed() TARNNQ_REQUIRES(threadMutex) TARNNQ_EXCLUDES(tasksMutex);
  void finishedOne();

  PlainMutex& threadMutex;
  std::unique_ptr<NQThread>& thread TARNNQ_GUARDED_BY(threadMutex);
  const std::string threadName;

  Entries tasks TARNNQ_GUARDED_BY(tasksMutex);
  PlainMutex tasksMutex TARNNQ_ACQUIRED_AFTER(threadMutex);
  // Set while a queue thread is committed to look at the queue again (see the comment in WorkQueue.cpp).
  bool threadActive TARNNQ_GUARDED_BY(tasksMutex) = false;
  bool closing TARNNQ_GUARDED_BY(tasksMutex) = false;
  // Set while the queue thread waits for work with nothing queued; a hand-over then wakes it through `workArrived`.
  bool threadIdle TARNNQ_GUARDED_BY(tasksMutex) = false;
  // What an idle queue thread sleeps on; apart from the queue, so that a queue abandoned at Windows' process end can
  // leave it undestroyed (see the destructor).
  std::unique_ptr<std::condition_variable> workArrived = std::make_unique<std::condition_variable>();
  std::atomic<std::int64_t> idleMilliseconds{0};
  // What the queue thread calls as it ends, after endOnQueueThread.
  std::function<void()> atThreadEnd TARNNQ_GUARDED_BY(tasksMutex);
  // Hand-overs appended so far; the number of the latest one.
  std::uint64_t appended TARNNQ_GUARDED_BY(tasksMutex) = 0;
  // A copy of `appended`, written under the lock, that an idle thread watches without it before it sleeps.
  std::atomic<std::uint64_t> appendedSeen{0};
  WaitRoom* const room;

  // Touched by the queue thread only: the workers it has taken out of `tasks`, oldest first (a list on that thread's
  // own stack, so that a forked child, which has no such thread, need not touch it), and the root of the one it runs.
  Entries* batch = nullptr;
  std::uint64_t runningRoot = 0;

  bool abandonedAtEnd = false; // set by abandon(), on the thread that ends the module
};

// A test's view of a caller of waitFor: `hook` is called each time a caller is about to sleep, with nothing of the
// queue's that the hook may use; a null hook (the default) turns it off.
void setQueueWaiterSleepsHookForTesting(void (*hook)()) noexcept;
// The same for a queue thread that begins to wait for work with nothing queued (its idle time).
void setQueueThreadIdlesHookForTesting(void (*hook)()) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
