// Windows: termination requests (Ctrl+C, Ctrl+Break, the console's closing) through a console control handler.
// The system calls the handler on a thread of its own, not as a signal, so the latch's waiters may sleep on a
// condition variable.
#include <TarnNqUtility/platform/Termination.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

std::atomic<std::uint32_t> latch{0};
std::atomic<bool> installed{false};
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;

// Sleeps on `changed` until `done` holds or `ms` milliseconds have passed (INFINITE: no limit).
// Measured on the steady clock (the performance counter), which is finer than the tick count.
template <typename Done>
bool waitUntil(Done done, DWORD ms) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  ::AcquireSRWLockExclusive(&lock);
  bool held = done();
  while (!held) {
    DWORD left = INFINITE;
    if (ms != INFINITE) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        break;
      }
      left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    (void)::SleepConditionVariableSRW(&changed, &lock, left, 0);
    held = done();
  }
  ::ReleaseSRWLockExclusive(&lock);
  return held;
}

void wakeAll() noexcept {
  ::AcquireSRWLockExclusive(&lock); // a waiter between its check and its sleep holds the lock: it cannot miss this
  ::ReleaseSRWLockExclusive(&lock);
  ::WakeAllConditionVariable(&changed);
}

BOOL WINAPI onConsoleEvent(DWORD event) noexcept {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    requestTermination();
    return TRUE;
  case CTRL_CLOSE_EVENT:
    // The system ends the process as soon as this returns (and after about 5 s in any case): give the program the
    // time to shut down until it removes the handler, at most 4.5 s.
    requestTermination();
    (void)waitUntil([] { return !installed.load(); }, 4500);
    return TRUE;
  default:
    return FALSE; // log-off and shutdown reach services, not console programs: leave them to the next handler
  }
}

} // namespace

bool installTerminationHandlers() noexcept {
  latch.store(0);
  if (::SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0) {
    return false;
  }
  installed.store(true);
  return true;
}

void restoreTerminationHandlers() noexcept {
  (void)::SetConsoleCtrlHandler(onConsoleEvent, FALSE); // the handlers before ours are still in the chain
  installed.store(false);
  wakeAll(); // a close event waiting for the program's shutdown may return now
}

void requestTermination() noexcept {
  latch.store(1);
  wakeAll();
}

bool terminationRequested() noexcept { return latch.load() != 0; }

bool waitForTermination(std::chrono::nanoseconds timeout) noexcept {
  if (timeout == std::chrono::nanoseconds::max()) {
    return waitUntil([] { return latch.load() != 0; }, INFINITE);
  }
  // Whole milliseconds, rounded up, never reaching INFINITE: the wait is never shorter than asked.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const DWORD limit = ms <= 0 ? 0 : ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  return waitUntil([] { return latch.load() != 0; }, limit);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
