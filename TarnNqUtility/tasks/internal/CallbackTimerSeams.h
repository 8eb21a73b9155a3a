#pragma once

// Testing seams of NQCallbackTimer: places where a test can hold or watch a run, and a clock it can drive, so
// that an interleaving or a late wake-up is forced rather than hoped for. Internal: not installed, not exported
// (tests reach it through the library's internal copy).

#include <chrono>
#include <functional>

namespace Tarnwick::Vistrelle::Foundation::detail {

struct CallbackTimerSeams {
  using TimePoint = std::chrono::steady_clock::time_point;
  // Replaces the steady clock's now() for every timer: the start of a run and the ends of its calls are read
  // from it. While set, a period's sleep does not wait at all: it calls `sleeping` and then counts as ended (a
  // test's `sleeping` moves its clock to the deadline).
  std::function<TimePoint()> now;
  // On the timer thread inside a period's sleep, with the deadline, right before it waits; the sleep's own lock is
  // held, so a stopNow made once this has been called reaches a sleep that is surely waiting.
  std::function<void(TimePoint deadline)> sleeping;
  // On the timer thread as a run begins, before its first period and before it looks at the stop request.
  std::function<void()> runStarting;
  // On the thread that stops a run, right after the run's stop request is in.
  std::function<void()> stopRequested;
};

// Installs `seams` for every timer (empty members leave the ordinary behaviour). Set them only while no timer
// runs; an empty set restores the ordinary behaviour.
void setCallbackTimerSeamsForTesting(CallbackTimerSeams seams);

} // namespace Tarnwick::Vistrelle::Foundation::detail
