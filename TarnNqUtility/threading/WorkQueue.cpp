// The serial background queue shared by executeTaskLater and NQSerialQueue.
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include <TarnNqUtility/internal/ConstantInit.h>
#include <TarnNqUtility/platform/Threads.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::detail {

// How a queue makes sure that every appended worker runs without waiting for a further call.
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
// first destroys the previous thread object under `threadMutex`; that joins the old native thread, which has nothing
// left to do but return, so at most one native queue thread exists at any moment. Order stays first in, first out:
// the queue thread takes all waiting workers at once, oldest first, and runs them before it looks again; later
// appends queue behind them.
//
// Only the caller that starts a thread takes `threadMutex`; every other call costs one short critical section on
// `tasksMutex`.
//
// Idle time. With an idle time set, a queue thread that finds the queue empty does not end at once: it waits on
// `workArrived` under `tasksMutex`, still committed (`threadActive` stays set, so rule 2 has callers only append),
// with `threadIdle` set so that a caller that appends wakes it. It ends, by rule 1, only in the critical section in
// which, after the wait, it finds the queue still empty. The queue's end (close) sets `closing` and wakes it: the
// thread then runs what is queued and ends without waiting.
//
// Waiting (waitFor). Hand-overs are numbered in append order, and workers finish in that order, so "everything
// handed over before the call" is "`finished` has reached the number of the latest append". A worker that the queue
// thread hands over belongs to the same piece of work as the worker that runs it: it inherits that worker's root
// (the number of the outside hand-over it descends from), and every waiter whose target covers that root now needs
// the new number as well. A waiter therefore waits for its own work and its descendants, never for work handed over
// after its call by other threads.
//
// Waiters sleep in a room of their own (WaitRoom), with its own lock, taken after `tasksMutex`. The queue's end
// closes the room: a waiter asleep then never leaves it (it would return into a process that is ending, or run on
// over a queue that is being destroyed under it), and the room is left behind, never torn down, if anyone is still
// inside. The end thus never waits for a waiter, and a waiter never touches what the end destroys.

namespace {

// The queue whose worker runs on this thread, if any.
TARNNQ_CONSTANT_INIT thread_local const WorkQueue* currentQueue = nullptr;

class CurrentQueue {
public:
  explicit CurrentQueue(const WorkQueue* queue) : previous(currentQueue) { currentQueue = queue; }
  CurrentQueue(const CurrentQueue&) = delete;
  CurrentQueue& operator=(const CurrentQueue&) = delete;
  ~CurrentQueue() { currentQueue = previous; }

private:
  const WorkQueue* const previous;
};

using Guard = PlainLock;

// How long a caller that finds the queue's lock taken tries again before it sleeps on it, in tries. The lock is held
// only to append or to swap a batch out, a fraction of a microsecond; sleeping on it and being woken costs
// microseconds in the kernel on both sides.
constexpr int appendSpinTries = 40;

// Holds a lock for its own lifetime, taken by trying for a moment first, then by sleeping on it.
class TARNNQ_SCOPED_CAPABILITY SpinningGuard {
public:
  explicit SpinningGuard(PlainMutex& m) TARNNQ_ACQUIRE(m) : mutex(m) {
    for (int tries = 0; tries < appendSpinTries; ++tries) {
      if (mutex.try_lock()) {
        return;
      }
      detail::cpuPause();
    }
    mutex.lock();
  }
  SpinningGuard(const SpinningGuard&) = delete;
  SpinningGuard& operator=(const SpinningGuard&) = delete;
  ~SpinningGuard() TARNNQ_RELEASE() { mutex.unlock(); }

private:
  PlainMutex& mutex;
};

// How long a queue thread with an idle time watches for a hand-over before it sleeps: work that comes within it is
// taken without the hand-over having to wake a sleeping thread (a system call on both sides).
constexpr std::chrono::microseconds idleWatch{30};

// What a queue leaves behind for good: thread objects whose native thread cannot be joined (it is the calling thread,
// or it does not exist in a forked child), and workers queued in a parent process. Kept reachable and never
// destroyed.
struct Abandoned {
  std::vector<NQThread*> threads;
  std::deque<std::unique_ptr<NQIThreadWorker>> workers;
};

Abandoned& abandoned() {
  static Abandoned* const left = new Abandoned; // never destroyed: nothing in it may ever run or be torn down
  return *left;
}

std::atomic<void (*)()> waiterSleepsHook{nullptr};
std::atomic<void (*)()> threadIdlesHook{nullptr};

// Keeps a waiter of a closed room asleep for good, without a deadline: nothing wakes it any more, and a spurious
// wake-up sleeps again.
[[noreturn]] void sleepForGood(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    wake.wait(lock);
  }
}

} // namespace

void setQueueWaiterSleepsHookForTesting(void (*hook)()) noexcept { waiterSleepsHook.store(hook); }

void setQueueThreadIdlesHookForTesting(void (*hook)()) noexcept { threadIdlesHook.store(hook); }

WorkQueue::WorkQueue(PlainMutex& m, std::unique_ptr<NQThread>& t, std::string name)
    : threadMutex(m), thread(t), threadName(std::move(name)), room(new WaitRoom) {}

WorkQueue::~WorkQueue() {
  if (!abandonedAtEnd) {
    destroyLeft();
  } else {
    destroyOwnBatch(); // needs no lock and waits for nothing, so also where the other threads were stopped
    // Left undestroyed, like the room: destroying a condition variable takes locks of the threads library, which a
    // stopped thread may hold. MinGW-w64's POSIX threads set up a condition variable at its first wait under one
    // lock of the whole process, and destroy one never waited on under that lock too: a thread stopped inside any
    // first wait (a join that had just begun, say) would leave this destructor spinning for good.
    (void)workArrived.release();
  }
  bool occupied = true; // after abandon() a waiter may have been stopped inside, holding the room's lock
  if (!abandonedAtEnd) {
    Guard guard(room->mutex);
    room->closed = true;
    occupied = room->waiters != nullptr;
  }
  if (!occupied) {
    delete room; // nobody inside, and nobody comes in: the room is closed
  }
}

void WorkQueue::abandon() {
  abandonedAtEnd = true;
  (void)thread.release(); // its native thread is gone; the object cannot be joined or destroyed
}

bool WorkQueue::onQueueThread() const noexcept { return currentQueue == this; }

void WorkQueue::setIdleTime(std::chrono::milliseconds idle) noexcept {
  idleMilliseconds.store(idle.count() > 0 ? static_cast<std::int64_t>(idle.count()) : 0);
  // A waiting thread looks at the new time now; under the lock, so that a thread about to wait cannot miss it.
  Guard guard(tasksMutex);
  workArrived->notify_all();
}

WorkQueue::AfterAppend WorkQueue::append(std::unique_ptr<NQIThreadWorker>& task) {
  SpinningGuard guard(tasksMutex);
  const std::uint64_t number = appended + 1;
  // A waiter counts itself in before it reads `appended` under this lock, so a waiter that this hand-over must
  // cover is counted by now.
  const bool fromQueueThread = room->count.load() != 0 && onQueueThread();
  const std::uint64_t root = fromQueueThread ? runningRoot : number;
  tasks.emplace_back(std::move(task), root); // strong guarantee: on failure `task` still holds the worker
  appended = number;
  appendedSeen.store(number, std::memory_order_release);
  if (fromQueueThread) {
    Guard roomGuard(room->mutex);
    for (Waiter* w = room->waiters; w != nullptr; w = w->next) {
      if (root <= w->target) {
        w->need = number;
      }
    }
  }
  if (threadActive) {
    return threadIdle ? AfterAppend::WakeThread : AfterAppend::Nothing;
  }
  if (closing) {
    return AfterAppend::Nothing;
  }
  threadActive = true;
  return AfterAppend::StartThread;
}

bool WorkQueue::confirmStart() {
  Guard guard(tasksMutex);
  if (closing) {
    threadActive = false;
    return false;
  }
  return true;
}

void WorkQueue::startFailed() {
  Guard guard(tasksMutex);
  threadActive = false;
}

void WorkQueue::handOver(std::unique_ptr<NQIThreadWorker>& task) {
  if (!task) {
    throw std::invalid_argument("background queue: the worker handed over is empty");
  }
  switch (append(task)) {
  case AfterAppend::Nothing:
    return;
  case AfterAppend::WakeThread:
    // After the lock is released, so that the woken thread does not wake into a held lock. The queue outlives every
    // hand-over, so its condition variable is there even if the thread has since found more work by itself.
    workArrived->notify_one();
    return;
  case AfterAppend::StartThread:
    break;
  }
  Guard guard(threadMutex);
  if (!confirmStart()) {
    return;
  }
  startThread();
}

void WorkQueue::startThread() {
  try {
    // The previous queue thread has stopped looking at the queue: this joins it as it returns.
    thread.reset();
    thread = std::make_unique<NQThread>(this);
    thread->setName(threadName);
    thread->start();
  } catch (...) {
    thread.reset();
    startFailed(); // the worker stays queued; the next call starts a thread for it
    throw;
  }
}

void WorkQueue::restartIfStranded() {
  {
    Guard guard(tasksMutex);
    if (threadActive || closing || tasks.empty()) {
      return;
    }
    threadActive = true; // this caller is now the one responsible for starting a thread (rule 2)
  }
  Guard guard(threadMutex);
  if (!confirmStart()) {
    return;
  }
  startThread();
}

void WorkQueue::finishedOne() {
  // Only this thread writes `finished`. The store and the load below are sequentially consistent, like the
  // waiter's increment of the room's count and its read of `finished`: either this thread sees the waiter and
  // wakes it, or the waiter sees the new count.
  room->finished.store(room->finished.load(std::memory_order_relaxed) + 1);
  if (room->count.load() != 0) {
    Guard guard(room->mutex);
    room->wake.notify_all();
  }
}

// The condition variable needs the standard lock under the annotated one, which the analysis cannot follow.
bool WorkQueue::takeWork(Entries& taken, std::function<void()>& atEnd) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<std::mutex> lock(tasksMutex.native());
  using Clock = std::chrono::steady_clock;
  if (tasks.empty() && !closing && idleMilliseconds.load() > 0) {
    // First a moment's watch without the lock, still committed: hand-overs meanwhile only append.
    const std::uint64_t seen = appended;
    lock.unlock();
    for (const Clock::time_point end = Clock::now() + idleWatch;;) {
      for (int i = 0; i < 64 && appendedSeen.load(std::memory_order_acquire) == seen; ++i) {
        detail::cpuPause();
      }
      if (appendedSeen.load(std::memory_order_acquire) != seen || Clock::now() >= end) {
        break;
      }
    }
    lock.lock();
  }
  if (tasks.empty() && !closing && idleMilliseconds.load() > 0) {
    // Committed still (`threadActive` stays set): a hand-over now only appends and wakes this thread. The idle time
    // is read again at each wake-up, so that a change applies to a waiting thread too.
    const Clock::time_point began = Clock::now();
    threadIdle = true;
    if (void (*hook)() = threadIdlesHook.load()) {
      hook();
    }
    while (tasks.empty() && !closing) {
      const std::chrono::milliseconds idle(idleMilliseconds.load());
      if (idle.count() <= 0 || Clock::now() - began >= idle) {
        break;
      }
      workArrived->wait_until(lock, began + idle);
    }
    threadIdle = false;
  }
  if (!tasks.empty()) {
    taken.swap(tasks);
    return true;
  }
  batch = nullptr; // before the next thread may set it
  // The batch's storage, empty now, stays with the queue: the next append then needs no memory, whichever way the
  // standard library keeps the blocks of an empty deque (libc++ allocates none for a new one).
  tasks.swap(taken);
  threadActive = false; // rule 1: decided under the lock of the emptiness test; the queue is not touched again
  atEnd.swap(atThreadEnd);
  return false;
}

void WorkQueue::start() {
  CurrentQueue mark(this);
  Entries taken;
  batch = &taken;
  for (;;) {
    std::function<void()> atEnd;
    if (!takeWork(taken, atEnd)) {
      if (atEnd) {
        atEnd(); // may destroy the queue: nothing of it is touched after this
      }
      return;
    }
    while (!taken.empty()) {
      Entry entry = std::move(taken.front());
      taken.pop_front();
      runningRoot = entry.root;
      entry.worker->start(); // no lock held: the worker may hand over more work
      entry.worker.reset();  // destroyed on this thread, before the next one starts
      finishedOne();
    }
  }
}

// The condition variable needs the standard lock under the annotated one, which the analysis cannot follow.
bool WorkQueue::waitFor(std::chrono::milliseconds timeout) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  if (onQueueThread()) {
    throw std::logic_error("background queue: waiting for the queue from one of its own workers can never end");
  }
  // A timeout too long for the clock waits without a deadline.
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const bool forever = timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline = forever ? Clock::time_point::max() : now + timeout;
  // From here on only the room is touched: the queue may be destroyed while this caller sleeps (see WaitRoom).
  WaitRoom& in = *room;
  in.count.fetch_add(1);
  tasksMutex.lock();
  std::unique_lock<std::mutex> lock(in.mutex.native());
  Waiter self{appended, appended, nullptr};
  tasksMutex.unlock();
  bool done = in.finished.load() >= self.need;
  if (in.closed) {
    // The queue's end has begun (a destructor of a worker destroyed at the end waits, say): answer, never sleep.
    lock.unlock();
    in.count.fetch_sub(1);
    return done;
  }
  self.next = in.waiters;
  in.waiters = &self;
  while (!done) {
    if (void (*hook)() = waiterSleepsHook.load()) {
      hook();
    }
    const bool timedOut =
        forever ? (in.wake.wait(lock), false) : in.wake.wait_until(lock, deadline) == std::cv_status::timeout;
    if (in.closed) {
      sleepForGood(in.wake, lock);
    }
    done = in.finished.load() >= self.need;
    if (timedOut) {
      break;
    }
  }
  for (Waiter** link = &in.waiters; *link != nullptr; link = &(*link)->next) {
    if (*link == &self) {
      *link = self.next;
      break;
    }
  }
  in.count.fetch_sub(1);
  return done; // the lock is released last: once it is, the room may be gone
}

void WorkQueue::endOnQueueThread(std::function<void()> atEnd) {
  Guard threadGuard(threadMutex);
  Guard guard(tasksMutex);
  closing = true;
  atThreadEnd = std::move(atEnd);
  Guard roomGuard(room->mutex);
  room->closed = true;
}

void WorkQueue::close() {
  Guard threadGuard(threadMutex); // a caller that was starting a thread has finished
  Guard guard(tasksMutex);
  closing = true;
  workArrived->notify_all(); // an idle thread ends now
  Guard roomGuard(room->mutex);
  room->closed = true; // waiters asleep stay asleep
}

void WorkQueue::joinThread() {
  std::unique_ptr<NQThread> last;
  {
    Guard guard(threadMutex);
    last = std::move(thread); // closed: nobody starts a thread any more
  }
  if (!last) {
    return;
  }
  if (onQueueThread()) {
    // The thread object's native thread is the calling thread (a worker ended the process): it can neither be
    // joined nor released. Leave it for good.
    abandoned().threads.push_back(last.release());
    return;
  }
  last.reset(); // waits for a running queue thread to empty the queue
}

void WorkQueue::destroyOwnBatch() noexcept {
  if (onQueueThread() && batch != nullptr) {
    // The workers the queue thread took but had not reached yet (a worker ended the process); only this thread
    // touches them.
    while (!batch->empty()) {
      batch->pop_front();
    }
  }
}

void WorkQueue::destroyLeft() {
  destroyOwnBatch();
  // A destructor may queue more, so look again until nothing is left.
  for (;;) {
    Entries left;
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

void WorkQueue::beforeFork() {
  threadMutex.lock();
  tasksMutex.lock();
  room->mutex.lock();
}

void WorkQueue::afterForkInParent() {
  room->mutex.unlock();
  tasksMutex.unlock();
  threadMutex.unlock();
}

void WorkQueue::afterForkInChild() {
  // Only the forking thread exists in the child, and the child reads nothing that another thread of the parent may
  // have been changing at the fork: only what the three locks held here guard, and, on the queue thread itself,
  // that thread's own batch.
  //
  // Workers queued in the parent are the parent's: the parent's queue thread runs them there, so the child neither
  // runs nor destroys its copies of them. Waiters of other threads are gone with their threads; their condition
  // variable, which a sleeper changes also without the room's lock, is made anew without being read.
  Abandoned& left = abandoned();
  for (Entry& entry : tasks) {
    left.workers.push_back(std::move(entry.worker));
  }
  tasks.clear();
  room->waiters = nullptr;
  room->count.store(0);
  // The parent's sleepers' state is dropped, not destroyed: the waiters', and an idle queue thread's.
  new (&room->wake) std::condition_variable;
  new (workArrived.get()) std::condition_variable;
  const bool forkedByTheQueueThread = onQueueThread();
  if (forkedByTheQueueThread) {
    // Forked from a worker: this thread goes on as the child's queue thread once the worker returns, without the
    // workers its batch held in the parent.
    for (Entry& entry : *batch) {
      left.workers.push_back(std::move(entry.worker));
    }
    batch->clear();
  } else {
    // The queue thread, running or finished, does not exist here: its thread object cannot be joined, and its batch,
    // which it changes without a lock, is not looked at. A hand-over in the child starts a thread of its own.
    if (thread) {
      left.threads.push_back(thread.release());
    }
    threadActive = false;
    threadIdle = false;
  }
  // The running worker of a fork from the queue thread still counts once it ends.
  room->finished.store(forkedByTheQueueThread ? appended - 1 : appended);
  room->mutex.unlock();
  tasksMutex.unlock();
  threadMutex.unlock();
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
