#pragma once

// The hand-off that lets callers waiting for a lock in between two steps of a thread that holds that lock for step
// after step (an incremental task's runToCompletion, a callback timer's thread). Internal: not installed.
//
// Without it the stepping thread takes its lock back right after releasing it, long before a blocked caller wakes
// up, so a caller can be passed over step after step. Yielding until "nobody waits any more" fails the other way:
// callers that keep coming (a progress bar polling in a loop) keep the stepping thread from ever taking its turn.
//
// One atomic word holds a gate and a count of waiting callers. A caller counts itself in while the gate is open,
// takes the lock (spinning on try-lock for a few microseconds first, since a step ends soon and a caller asleep in
// the kernel takes far longer to wake than a step takes), and counts itself out once it holds the lock. At the end
// of a step the stepping thread, with the lock released, looks at the count: if nobody waits it goes on at once
// (one load). Otherwise it closes the gate, so that only the callers counted at that moment are let through, waits
// until each of them has taken the lock, takes the lock back and opens the gate again. Callers that arrive while
// the gate is closed wait for it to open and are let through at the next step's end. The stepping thread thus
// waits for at most the callers that were waiting when its step ended, each for one short critical section, and a
// caller waits for at most the step in progress and the callers ahead of it.
//
// With no stepping thread at the other end (nobody calls admitWaitersThenLock) callers simply take the lock: the gate
// is never closed, and counting costs two atomic operations.

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/platform/Threads.h>

#include <atomic>
#include <chrono>

namespace Tarnwick::Vistrelle::Foundation::detail {

class WaiterHandOff {
public:
  // The word lives in the object whose lock this is; it starts at 0.
  explicit WaiterHandOff(std::atomic<int>& w) noexcept : word(w) {}

  // Takes `mutex` (a lock with try_lock and lock) as a waiting caller. If `lock` throws, nothing is counted any
  // more and the exception passes.
  template <typename Mutex>
  void lockAsWaiter(Mutex& mutex) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    countIn();
    try {
      if (!spinFor(waiterSpin, mutex)) {
        mutex.lock();
      }
    } catch (...) {
      word.fetch_sub(1, std::memory_order_release);
      throw;
    }
    word.fetch_sub(1, std::memory_order_release);
  }

  // Called by the stepping thread at the end of a step, with the lock released; returns holding the lock again,
  // after the callers that were waiting at that moment have had their turn.
  template <typename Mutex>
  void admitWaitersThenLock(Mutex& mutex) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    if ((word.load(std::memory_order_acquire) & countMask) != 0) {
      word.fetch_or(gate, std::memory_order_acq_rel); // from now on nobody counts in
      for (unsigned round = 0; (word.load(std::memory_order_acquire) & countMask) != 0; ++round) {
        backOff(round); // bounded: each counted caller takes the lock once, for a short critical section
      }
      // The last caller let through may still hold the lock for its short critical section.
      if (!spinFor(runnerSpin, mutex)) {
        mutex.lock();
      }
      word.fetch_and(~gate, std::memory_order_release);
      return;
    }
    mutex.lock();
  }

private:
  static constexpr int gate = 1 << 30;
  static constexpr int countMask = gate - 1;
  // How long a caller spins on the lock before it blocks in the kernel, and how long the stepping thread spins on it
  // before it does.
  static constexpr std::chrono::microseconds waiterSpin{50};
  static constexpr std::chrono::microseconds runnerSpin{20};

  void countIn() {
    for (unsigned round = 0;; ++round) {
      int current = word.load(std::memory_order_relaxed);
      if ((current & gate) == 0) {
        if (word.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
          return;
        }
        continue;
      }
      backOff(round); // the gate is closed only while the callers ahead are let through
    }
  }

  // Tries to take `mutex` until it succeeds (true) or `limit` has passed (false).
  template <typename Mutex>
  static bool spinFor(std::chrono::microseconds limit, Mutex& mutex) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
      for (int i = 0; i < 16; ++i) {
        if (mutex.try_lock()) {
          return true;
        }
        detail::cpuPause();
      }
      if (Clock::now() >= end) {
        return false;
      }
    }
  }

  static void backOff(unsigned round) {
    if (round < 64) {
      detail::cpuPause();
    } else {
      detail::yieldThread();
    }
  }

  std::atomic<int>& word;
};

// Holds a lock for its own lifetime, taken as a waiting caller of a WaiterHandOff.
template <typename Mutex>
class TARNNQ_SCOPED_CAPABILITY WaitingLockGuard {
public:
  WaitingLockGuard(Mutex& m, std::atomic<int>& word) TARNNQ_ACQUIRE(m) : mutex(m) {
    WaiterHandOff(word).lockAsWaiter(mutex);
  }
  WaitingLockGuard(const WaitingLockGuard&) = delete;
  WaitingLockGuard& operator=(const WaitingLockGuard&) = delete;
  ~WaitingLockGuard() TARNNQ_RELEASE() { mutex.unlock(); }

private:
  Mutex& mutex;
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
