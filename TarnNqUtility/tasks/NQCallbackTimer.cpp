#include <TarnNqUtility/tasks/NQCallbackTimer.h>

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/internal/WaiterHandOff.h>
#include <TarnNqUtility/sync/NQMutex.h>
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

namespace {
// The timer's private lock.
using PeriodLock = detail::PlainMutex;

// The timer whose callback runs on this thread, if any: its own start and stop must not be called from there.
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

struct NQCallbackTimer::Impl {
  std::atomic<bool> running{false};
  std::atomic<std::uint32_t> interval{0};
  std::atomic<bool> singleShot{false};
  std::function<void()> callback TARNNQ_GUARDED_BY(lock);
  // Held by the timer thread for each whole period (sleep and callback), and briefly by setTimeOutCallback and
  // start.
  PeriodLock lock;
  // The hand-off word of callers of setTimeOutCallback that wait for the lock: the timer thread lets exactly those
  // waiting at the end of a period in before the next one begins.
  std::atomic<int> waitingForLock{0};
  // The thread of the current run; it owns the run's runner and destroys it only after the thread has ended.
  std::unique_ptr<NQSelfContainedThread> thread;
  // stopNow's request to the current run: end the sleep at once and skip the pending call. Cleared by each start,
  // while no run exists.
  detail::PlainMutex sleepMutex;
  std::condition_variable sleepWake;
  bool interrupted TARNNQ_GUARDED_BY(sleepMutex) = false;

  Impl() = default;
  Impl(std::uint32_t ms, std::function<void()> fn, bool once)
      : interval(ms), singleShot(once), callback(std::move(fn)) {}

  void start();
  void stop();
  void stopNow();
  void shutdown();
  // Sleeps `ms` on the steady clock, never early; false at once when stopNow interrupts the sleep.
  bool sleepPeriod(std::uint32_t ms);
};

// The condition variable needs the standard lock under the annotated one, which the analysis cannot follow.
bool NQCallbackTimer::Impl::sleepPeriod(std::uint32_t ms) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> guard(sleepMutex.native());
  // The standard library waits on the monotonic clock for steady_clock deadlines; the predicate keeps the wait
  // going after an early wake-up.
  return !sleepWake.wait_until(guard, deadline, [this]() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return interrupted; });
}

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
  const bool once = singleShot.load();

  // Runs the periods of one run on the timer thread, with its own copies of the settings.
  class NQCallbackTimerRunner : public NQIThreadWorker {
  public:
    NQCallbackTimerRunner(Impl& owner, bool once, std::uint32_t ms, std::function<void()> fn)
        : timer(&owner), singleShot(once), interval(ms), callback(std::move(fn)) {}

    // The lock is held for each whole period and taken back after the hand-off in between, which the analysis
    // cannot follow.
    void start() override TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
      callbackOf = timer;
      // Set at construction, so a stop that comes before this thread begins its first period is honoured.
      if (!running.load()) {
        return;
      }
      detail::WaiterHandOff handOff(timer->waitingForLock);
      timer->lock.lock();
      for (;;) {
        if (interval != 0 && !timer->sleepPeriod(interval)) {
          timer->lock.unlock(); // stopNow: no call, no further period
          return;
        }
        try {
          callback(); // not caught for good: an escaping exception ends the process
        } catch (...) {
          timer->lock.unlock();
          throw;
        }
        timer->lock.unlock();
        if (singleShot || !running.load()) {
          return;
        }
        // Callers of setTimeOutCallback waiting now get the lock before the next period begins.
        handOff.admitWaitersThenLock(timer->lock);
      }
    }
    void stop() override { running.store(false); }

  private:
    Impl* const timer; // borrowed, for its lock only
    const bool singleShot;
    const std::uint32_t interval;
    const std::function<void()> callback;
    std::atomic<bool> running{true};
  };

  auto next = threadOwning(std::make_unique<NQCallbackTimerRunner>(*this, once, ms, std::move(copy)));
  next->setName("NQCallbackTimer");
  {
    NQLockGuard<detail::PlainMutex> guard(sleepMutex);
    interrupted = false; // no run exists now: the last one was stopped above
  }
  running.store(true);
  thread = std::move(next);
  try {
    thread->start();
  } catch (...) {
    // No run came about: leave the timer stopped rather than reporting a run that does not exist.
    thread.reset();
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
      NQLockGuard<detail::PlainMutex> guard(sleepMutex);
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
}

NQCallbackTimer::NQCallbackTimer() : impl(std::make_unique<Impl>()) {}

NQCallbackTimer::NQCallbackTimer(int interval, std::function<void()> callback, bool singleShot)
    : impl(std::make_unique<Impl>(static_cast<std::uint32_t>(interval), std::move(callback), singleShot)) {}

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
    : impl(std::make_unique<Impl>(storedInterval(interval), std::move(callback), mode == Mode::SingleShot)) {}

NQCallbackTimer::~NQCallbackTimer() {
  impl->running.store(false);
  impl->shutdown();
}

void NQCallbackTimer::start() { impl->start(); }
void NQCallbackTimer::stop() { impl->stop(); }
void NQCallbackTimer::stopNow() { impl->stopNow(); }
bool NQCallbackTimer::isRunning() const { return impl->running.load(); }

unsigned int NQCallbackTimer::getInterval() const { return impl->interval.load(); }
void NQCallbackTimer::setInterval(unsigned int interval) { impl->interval.store(interval); }
bool NQCallbackTimer::isSingleShot() const { return impl->singleShot.load(); }
void NQCallbackTimer::setSingleShot(bool singleShot) { impl->singleShot.store(singleShot); }
void NQCallbackTimer::setInterval(std::chrono::milliseconds interval) {
  impl->interval.store(storedInterval(interval));
}
NQCallbackTimer::Mode NQCallbackTimer::getMode() const {
  return impl->singleShot.load() ? Mode::SingleShot : Mode::Repeating;
}
void NQCallbackTimer::setMode(Mode mode) { impl->singleShot.store(mode == Mode::SingleShot); }

void NQCallbackTimer::setTimeOutCallback(std::function<void()> callback) {
  detail::WaitingLockGuard<PeriodLock> guard(impl->lock, impl->waitingForLock);
  impl->callback.swap(callback);
  // The previous callback (now in `callback`) is destroyed when this returns.
}

} // namespace Tarnwick::Vistrelle::Foundation
