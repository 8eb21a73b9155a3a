#include <TarnNqUtility/tasks/NQCallbackTimer.h>

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/internal/WaiterHandOff.h>
#include <TarnNqUtility/platform/Threads.h>
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/tasks/internal/CallbackTimerSeams.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

std::string_view toString(NQCallbackTimer::Mode mode) noexcept {
  using Mode = NQCallbackTimer::Mode;
  switch (mode) {
  case Mode::Repeating:
    return "Repeating";
  case Mode::SingleShot:
    return "SingleShot";
  case Mode::FixedRate:
    return "FixedRate";
  }
  return {};
}

namespace {
// The timer's private lock.
using PeriodLock = detail::PlainMutex;
using Clock = std::chrono::steady_clock;

detail::CallbackTimerSeams seams;

Clock::time_point now() { return seams.now ? seams.now() : Clock::now(); }

// The timer whose callback runs on this thread, if any: its own start, stop and setTimeOutCallback must not be
// called from there.
thread_local const void* callbackOf = nullptr;

void refuseFromOwnCallback(const void* timer, const char* what) {
  if (callbackOf == timer) {
    throw std::logic_error(std::string("NQCallbackTimer::") + what +
                           " called from the timer's own callback: it would wait for the callback itself");
  }
}

// A thread object that owns `runner`, made so that `runner` is destroyed if the thread object cannot be made (no
// memory for it or for its record): nothing of the run, the callback copy included, outlives a failed start.
std::unique_ptr<NQSelfContainedThread> threadOwning(std::unique_ptr<NQIThreadWorker> runner) {
  void* place = ::operator new(sizeof(NQSelfContainedThread)); // may throw: `runner` is still ours
  try {
    // From here on the thread object's constructor owns the runner, and destroys it if it fails.
    return std::unique_ptr<NQSelfContainedThread>(new (place) NQSelfContainedThread(runner.release()));
  } catch (...) {
    ::operator delete(place);
    throw;
  }
}
} // namespace

void detail::setCallbackTimerSeamsForTesting(CallbackTimerSeams replacement) { seams = std::move(replacement); }

struct NQCallbackTimer::Impl {
  class Runner;

  std::atomic<bool> running{false};
  std::atomic<std::uint32_t> interval{0};
  std::atomic<Mode> mode{Mode::Repeating};
  std::function<void()> callback TARNNQ_GUARDED_BY(lock);
  // Held by the timer thread for each whole period (sleep and callback), and briefly by setTimeOutCallback and
  // start.
  PeriodLock lock;
  // The hand-off word of callers of setTimeOutCallback that wait for the lock: the timer thread lets exactly those
  // waiting at the end of a period in before the next one begins.
  std::atomic<int> waitingForLock{0};
  // The thread of the current run; it owns the run's runner and destroys it only after the thread has ended.
  std::unique_ptr<NQSelfContainedThread> thread;
  // The runner of the current run (owned by `thread`).
  Runner* runner = nullptr;
  // stopNow's request to the current run: end the sleep at once and skip the pending call. Cleared by each start,
  // while no run exists.
  detail::PlainMutex sleepMutex;
  std::condition_variable sleepWake;
  bool interrupted TARNNQ_GUARDED_BY(sleepMutex) = false;

  Impl() = default;
  Impl(std::uint32_t ms, std::function<void()> fn, Mode m) : interval(ms), mode(m), callback(std::move(fn)) {}

  void start();
  void stop();
  void stopNow();
  void shutdown();
  // Sleeps until `deadline` on the steady clock, never early; false at once when stopNow interrupts the sleep.
  bool sleepUntil(Clock::time_point deadline);
  // The destructor's path when it runs in the timer's own callback (see ~NQCallbackTimer).
  static void releaseFromOwnCallback(std::unique_ptr<Impl> self);
};

// The condition variable needs the standard lock under the annotated one, which the analysis cannot follow.
bool NQCallbackTimer::Impl::sleepUntil(Clock::time_point deadline) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<std::mutex> guard(sleepMutex.native());
  if (seams.sleeping) {
    seams.sleeping(deadline);
  }
  if (seams.now) {
    return !interrupted; // the test's clock: the sleep ends as soon as it is told
  }
  // The standard library waits on the monotonic clock for steady_clock deadlines; the predicate keeps the wait
  // going after an early wake-up.
  return !sleepWake.wait_until(guard, deadline, [this]() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return interrupted; });
}

// Runs the periods of one run on the timer thread, with its own copies of the settings.
class NQCallbackTimer::Impl::Runner : public NQIThreadWorker {
public:
  Runner(Impl& owner, Mode m, std::uint32_t ms, std::function<void()> fn, Clock::time_point begun)
      : timer(&owner), mode(m), interval(ms), callback(std::move(fn)), origin(begun) {}

  // The lock is held for each whole period and taken back after the hand-off in between, which the analysis
  // cannot follow.
  void start() override TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    callbackOf = timer;
    detail::requestPreciseWakeUps(); // wake-ups as close to the deadlines as the system allows
    if (seams.runStarting) {
      seams.runStarting();
    }
    // Set at construction, so a stop that comes before this thread begins its first period is honoured.
    if (!running.load()) {
      return;
    }
    detail::WaiterHandOff handOff(timer->waitingForLock);
    timer->lock.lock();
    const Clock::duration period = std::chrono::milliseconds(interval);
    // Fixed rate: the deadline of call k is origin + k periods, however late the calls before it were.
    Clock::time_point deadline = (mode == Mode::FixedRate ? origin : now()) + period;
    for (;;) {
      if (interval != 0 && !timer->sleepUntil(deadline)) {
        timer->lock.unlock(); // stopNow: no call, no further period
        return;
      }
      try {
        callback(); // not caught for good: an escaping exception ends the process
      } catch (...) {
        timer->lock.unlock();
        throw;
      }
      // The timer may have been destroyed by its own callback: it then belongs to this runner (adopted), and the
      // stop request that came with that ends the run below.
      timer->lock.unlock();
      if (mode == Mode::SingleShot || !running.load()) {
        return;
      }
      if (interval != 0) {
        deadline = nextDeadline(deadline, period);
      }
      // Callers of setTimeOutCallback waiting now get the lock before the next period begins.
      handOff.admitWaitersThenLock(timer->lock);
    }
  }
  void stop() override {
    running.store(false);
    if (seams.stopRequested) {
      seams.stopRequested();
    }
  }

  // Takes the timer over when it is destroyed in its own callback; freed with this runner once its thread ends.
  void adopt(std::unique_ptr<Impl> orphan) { adopted = std::move(orphan); }

private:
  // The deadline of the period after the call that was due at `due` (and has just returned).
  Clock::time_point nextDeadline(Clock::time_point due, Clock::duration period) const {
    const Clock::time_point ended = now();
    if (mode != Mode::FixedRate) {
      return ended + period; // counted from the end of the call
    }
    const Clock::time_point next = due + period;
    if (next >= ended) {
      return next;
    }
    // The call overran one or more due times: those periods are skipped, and the next call is the first one on the
    // grid that is not yet past.
    return next + period * ((ended - next + period - Clock::duration(1)) / period);
  }

  Impl* const timer; // borrowed, for its lock and sleep only (owned by `adopted` once the timer is destroyed)
  const Mode mode;
  const std::uint32_t interval;
  const std::function<void()> callback;
  const Clock::time_point origin; // when the run was started
  std::atomic<bool> running{true};
  std::unique_ptr<Impl> adopted;
};

void NQCallbackTimer::Impl::start() {
  refuseFromOwnCallback(this, "start");
  if (running.load()) {
    stop();
  }
  std::function<void()> copy;
  {
    NQLockGuard<PeriodLock> guard(lock);
    if (!callback) {
      return;
    }
    copy = callback;
  }
  const std::uint32_t ms = interval.load();
  const Mode runMode = mode.load();

  auto made = std::make_unique<Runner>(*this, runMode, ms, std::move(copy), now());
  Runner* const madeRunner = made.get();
  auto next = threadOwning(std::move(made));
  next->setName("NQCallbackTimer");
  {
    detail::PlainLock guard(sleepMutex);
    interrupted = false; // no run exists now: the last one was stopped above
  }
  running.store(true);
  thread = std::move(next);
  runner = madeRunner;
  try {
    thread->start();
  } catch (...) {
    // No run came about: leave the timer stopped rather than reporting a run that does not exist.
    thread.reset();
    runner = nullptr;
    running.store(false);
    throw;
  }
}

void NQCallbackTimer::Impl::stop() {
  refuseFromOwnCallback(this, "stop");
  if (!running.load()) {
    return;
  }
  running.store(false);
  shutdown();
}

void NQCallbackTimer::Impl::stopNow() {
  refuseFromOwnCallback(this, "stopNow");
  if (!running.load()) {
    return;
  }
  if (thread && thread->isRunning()) {
    thread->stop(); // no further period once a call under way has returned
    {
      detail::PlainLock guard(sleepMutex);
      interrupted = true;
    }
    sleepWake.notify_all(); // a sleeping period ends at once, without its call
  }
  // Only now: whoever sees isRunning() false from here on also sees that no further period begins.
  running.store(false);
  shutdown();
}

void NQCallbackTimer::Impl::shutdown() {
  if (!thread) {
    return;
  }
  if (thread->isRunning()) {
    thread->stop();
  }
  thread.reset(); // waits for the timer thread to end, then destroys the runner
  runner = nullptr;
}

void NQCallbackTimer::Impl::releaseFromOwnCallback(std::unique_ptr<Impl> self) {
  self->running.store(false);
  std::unique_ptr<NQSelfContainedThread> ownThread = std::move(self->thread);
  Runner* const current = self->runner;
  self->runner = nullptr;
  // The runner keeps the timer's state until its thread ends: the call under way still returns into it.
  current->adopt(std::move(self));
  // Destroyed on its own thread, the thread object asks the runner to stop and leaves the rest, itself and the
  // runner included, to the thread, which frees it once the run has ended.
  ownThread.reset();
}

NQCallbackTimer::NQCallbackTimer() : impl(std::make_unique<Impl>()) {}

NQCallbackTimer::NQCallbackTimer(int interval, std::function<void()> callback, bool singleShot)
    : impl(std::make_unique<Impl>(static_cast<std::uint32_t>(interval), std::move(callback),
                                  singleShot ? Mode::SingleShot : Mode::Repeating)) {}

namespace {
// The stored form of a chrono interval: negative counts as 0, more than 4294967295 ms as that.
std::uint32_t storedInterval(std::chrono::milliseconds interval) {
  if (interval.count() <= 0) {
    return 0;
  }
  return interval.count() >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(interval.count());
}
} // namespace

NQCallbackTimer::NQCallbackTimer(std::chrono::milliseconds interval, std::function<void()> callback, Mode mode)
    : impl(std::make_unique<Impl>(storedInterval(interval), std::move(callback), mode)) {}

NQCallbackTimer::~NQCallbackTimer() {
  if (callbackOf == impl.get()) {
    // Destroyed by its own callback: waiting for the run would wait for that callback. The run ends once the
    // callback returns, and its thread frees what is left.
    Impl::releaseFromOwnCallback(std::move(impl));
    return;
  }
  impl->running.store(false);
  impl->shutdown();
}

void NQCallbackTimer::start() { impl->start(); }
void NQCallbackTimer::stop() { impl->stop(); }
void NQCallbackTimer::stopNow() { impl->stopNow(); }
bool NQCallbackTimer::isRunning() const { return impl->running.load(); }

unsigned int NQCallbackTimer::getInterval() const { return impl->interval.load(); }
void NQCallbackTimer::setInterval(unsigned int interval) { impl->interval.store(interval); }
bool NQCallbackTimer::isSingleShot() const { return impl->mode.load() == Mode::SingleShot; }
void NQCallbackTimer::setSingleShot(bool singleShot) {
  if (singleShot) {
    impl->mode.store(Mode::SingleShot);
  } else {
    Mode expected = Mode::SingleShot; // a repeating mode stays as it is
    impl->mode.compare_exchange_strong(expected, Mode::Repeating);
  }
}
void NQCallbackTimer::setInterval(std::chrono::milliseconds interval) {
  impl->interval.store(storedInterval(interval));
}
NQCallbackTimer::Mode NQCallbackTimer::getMode() const { return impl->mode.load(); }
void NQCallbackTimer::setMode(Mode mode) { impl->mode.store(mode); }

void NQCallbackTimer::setTimeOutCallback(std::function<void()> callback) {
  refuseFromOwnCallback(impl.get(), "setTimeOutCallback");
  detail::WaitingLockGuard<PeriodLock> guard(impl->lock, impl->waitingForLock);
  impl->callback.swap(callback);
  // The previous callback (now in `callback`) is destroyed when this returns.
}

} // namespace Tarnwick::Vistrelle::Foundation
