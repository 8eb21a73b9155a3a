#include <TarnNqUtility/tasks/NQCallbackTimer.h>

#include <support/DeathTest.h>
#include <support/Gate.h>
#include <support/Pollers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Records the time of every call; the test waits for a number of calls with a generous deadline.
class Recorder {
public:
  std::function<void()> callback() {
    return [this] { record(); };
  }
  void record() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      calls.push_back(Clock::now());
    }
    changed.notify_all();
  }
  bool waitFor(std::size_t count, milliseconds deadline = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, deadline, [&] { return calls.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls.size();
  }
  Clock::time_point at(std::size_t i) {
    std::lock_guard<std::mutex> guard(mutex);
    return calls.at(i);
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> calls;
};

TEST(NQCallbackTimer, ConstructorsStoreTheirSettingsAndStartNothing) {
  NQCallbackTimer plain;
  EXPECT_FALSE(plain.isRunning());
  EXPECT_EQ(plain.getInterval(), 0u);
  EXPECT_FALSE(plain.isSingleShot());

  struct Case {
    int argument;
    unsigned int stored;
  };
  const Case cases[] = {{-1, 4294967295u}, {0, 0u}, {100, 100u}, {INT_MIN, 2147483648u}, {INT_MAX, 2147483647u}};
  for (const Case& c : cases) {
    NQCallbackTimer timer(
        c.argument, [] {}, true);
    EXPECT_EQ(timer.getInterval(), c.stored) << c.argument;
    EXPECT_TRUE(timer.isSingleShot());
    EXPECT_FALSE(timer.isRunning());
  }
}

TEST(NQCallbackTimer, FirstCallComesOneIntervalAfterStartAndLaterCallsAnIntervalApart) {
  Recorder calls;
  NQCallbackTimer timer(100, calls.callback(), false);
  const auto started = Clock::now();
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  ASSERT_TRUE(calls.waitFor(3));
  timer.stop();
  EXPECT_GE(calls.at(0) - started, milliseconds(100));
  EXPECT_GE(calls.at(1) - calls.at(0), milliseconds(100));
  EXPECT_GE(calls.at(2) - calls.at(1), milliseconds(100));
}

TEST(NQCallbackTimer, IntervalZeroCallsBackToBackAndLetsASetterInBetweenCalls) {
  Recorder calls;
  NQCallbackTimer timer(0, calls.callback(), false);
  timer.start();
  ASSERT_TRUE(calls.waitFor(500));
  // The timer thread releases its lock around every call, so a setter on another thread gets in.
  std::atomic<bool> replaced{false};
  std::thread setter([&] {
    timer.setTimeOutCallback([] {});
    replaced.store(true);
  });
  const bool gotIn = waitUntil([&] { return replaced.load(); });
  timer.stop(); // lets the setter in if it had not got in yet
  setter.join();
  EXPECT_TRUE(gotIn);
  const std::size_t afterStop = calls.count();
  EXPECT_GE(afterStop, 500u);
  EXPECT_FALSE(timer.isRunning());
  timer.stop();
  EXPECT_EQ(calls.count(), afterStop); // the thread has ended: no call after stop returned
}

TEST(NQCallbackTimer, SetTimeOutCallbackOnARunningTimerWaitsOnlyForThePeriodUnderWay) {
  // The timer thread takes its lock again right after releasing it; a setter must still get in at the end of
  // the period under way rather than be passed over period after period.
  std::atomic<int> calls{0};
  auto count = [&] { calls.fetch_add(1); };
  NQCallbackTimer timer(50, count, false);
  timer.start();
  ASSERT_TRUE(waitUntil([&] { return calls.load() >= 1; }));
  for (int round = 0; round < 3; ++round) {
    const int before = calls.load();
    timer.setTimeOutCallback([] {});
    // The period under way, plus one that may have begun just before the setter came: a few more periods
    // allow for this thread being descheduled around the call.
    EXPECT_LE(calls.load() - before, 4) << "round " << round;
  }
  timer.stop();
}

TEST(NQCallbackTimer, SingleShotCallsOnceAndReportsRunningUntilStopped) {
  Recorder calls;
  NQCallbackTimer timer(0, calls.callback(), true); // a repeating run would call back to back
  timer.start();
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_TRUE(timer.isRunning()); // Fired: the thread has ended or is ending, the timer still reports running
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(calls.count(), 1u);

  timer.start(); // a new single-shot run
  ASSERT_TRUE(calls.waitFor(2));
  timer.start(); // from Fired: stops the ended run and fires once more
  ASSERT_TRUE(calls.waitFor(3));
  timer.stop();
  EXPECT_EQ(calls.count(), 3u);
}

TEST(NQCallbackTimer, StartWithoutCallbackStartsNothingAndStopsARunningTimer) {
  NQCallbackTimer empty;
  empty.start();
  EXPECT_FALSE(empty.isRunning());

  Recorder calls;
  auto timer = std::make_unique<NQCallbackTimer>(1, calls.callback(), false);
  timer->start();
  ASSERT_TRUE(calls.waitFor(2));
  timer->setTimeOutCallback(nullptr);
  timer->start(); // stops the run (waiting for it), then finds no callback
  EXPECT_FALSE(timer->isRunning());
  const std::size_t made = calls.count();
  timer.reset();
  EXPECT_EQ(calls.count(), made);
}

TEST(NQCallbackTimer, SettingsChangedWhileRunningTakeEffectAtTheNextStart) {
  Recorder first;
  Recorder second;
  NQCallbackTimer timer(0, first.callback(), false);
  timer.start();
  ASSERT_TRUE(first.waitFor(1));

  timer.setInterval(3600000); // an hour
  timer.setSingleShot(true);
  timer.setTimeOutCallback(second.callback());
  EXPECT_EQ(timer.getInterval(), 3600000u);
  EXPECT_TRUE(timer.isSingleShot());
  // The run keeps its copies: still the first callback, back to back, repeating.
  const std::size_t seen = first.count();
  ASSERT_TRUE(first.waitFor(seen + 100));
  timer.stop();
  EXPECT_EQ(second.count(), 0u);

  timer.setInterval(50);
  const std::size_t firstCalls = first.count();
  const auto restarted = Clock::now();
  timer.start(); // now: the second callback, once, after 50 ms
  ASSERT_TRUE(second.waitFor(1));
  timer.stop();
  EXPECT_GE(second.at(0) - restarted, milliseconds(50));
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(first.count(), firstCalls);
}

TEST(NQCallbackTimer, StopDuringASleepStillMakesThePendingCallAndReturnsAfterIt) {
  Recorder calls;
  Gate firstCall;
  NQCallbackTimer timer(
      300,
      [&] {
        calls.record();
        firstCall.open();
      },
      false);
  timer.start();
  ASSERT_TRUE(firstCall.wait());
  const auto stopCalled = Clock::now();
  timer.stop();
  const auto stopReturned = Clock::now();
  // Usually the timer thread is already sleeping towards the second call when stop comes: that call is still
  // made, a full interval after the first, and stop returns only after it. If stop came before the thread went
  // on to the next period (it was descheduled right after the first call), there is no pending call and stop
  // returns at once. Either way at most one call comes after stop was called, and none after it returned.
  const std::size_t made = calls.count();
  std::size_t pending = 0;
  for (std::size_t i = 1; i < made; ++i) {
    EXPECT_GE(calls.at(i) - calls.at(i - 1), milliseconds(300));
    if (calls.at(i) >= stopCalled) {
      ++pending;
      EXPECT_GE(stopReturned, calls.at(i));
    }
  }
  EXPECT_LE(pending, 1u);
  EXPECT_FALSE(timer.isRunning());
}

TEST(NQCallbackTimer, StopRightAfterStartReturnsWithAtMostOneCall) {
  for (int round = 0; round < 5; ++round) {
    Recorder calls;
    NQCallbackTimer timer(200, calls.callback(), false);
    timer.start();
    timer.stop();
    EXPECT_LE(calls.count(), 1u);
    EXPECT_FALSE(timer.isRunning());
  }
}

TEST(NQCallbackTimer, StopOnAStoppedTimerOrTwiceDoesNothing) {
  Recorder calls;
  NQCallbackTimer timer(1, calls.callback(), false);
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  timer.start();
  ASSERT_TRUE(calls.waitFor(1));
  timer.stop();
  const std::size_t made = calls.count();
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(calls.count(), made);
}

TEST(NQCallbackTimer, RestartStopsTheOldRunAndWaitsAFullIntervalBeforeTheFirstNewCall) {
  Recorder calls;
  NQCallbackTimer timer(100, calls.callback(), false);
  timer.start();
  ASSERT_TRUE(calls.waitFor(1));
  const auto restarting = Clock::now();
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  const std::size_t oldRun = calls.count(); // the old run has ended: its calls are all in
  ASSERT_TRUE(calls.waitFor(oldRun + 1));
  timer.stop();
  EXPECT_GE(calls.at(oldRun) - restarting, milliseconds(100));
  EXPECT_GE(calls.at(oldRun) - calls.at(oldRun - 1), milliseconds(100));
}

TEST(NQCallbackTimer, DestroyingARunningTimerWaitsForTheCallInProgressAndFreesTheCallback) {
  Gate inCall;
  Gate release;
  GateOpener opener(release);
  std::atomic<int> returned{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto timer = std::make_unique<NQCallbackTimer>(
      0,
      [&, token] {
        inCall.open();
        release.wait();
        returned.fetch_add(1);
      },
      false);
  token.reset();
  timer->start();
  ASSERT_TRUE(inCall.wait());
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    timer.reset();
    destroyed.store(true);
  });
  EXPECT_FALSE(destroyed.load()); // the call in progress holds it up
  release.open();
  destroyer.join();
  EXPECT_GE(returned.load(), 1);
  EXPECT_TRUE(watch.expired()); // every copy of the callback is gone
}

// The runtime's terminate handler names the exception's message as it ends the process.
TEST(NQCallbackTimerDeathTest, AnExceptionEscapingTheCallbackEndsTheProcess) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows under wine: the process ends, but the C++ runtime's message about the exception never "
                  "reaches the death test's pipe (NQThreadDeathTest checks the same end for a worker)";
#endif
  testsupport::useDeathTestStyleThatRunsHere();
  EXPECT_DEATH(
      {
        NQCallbackTimer timer(
            0, [] { throw std::runtime_error("escaped from the callback"); }, true);
        timer.start();
        Gate never;
        never.wait(); // the process ends first
      },
      "escaped from the callback");
}

} // namespace

// Misuse from the timer's own callback.
namespace {

TEST(NQCallbackTimer, StartAndStopFromItsOwnCallbackAreLogicErrorsAndChangeNothing) {
  NQCallbackTimer timer;
  std::atomic<int> refused{0};
  std::atomic<int> calls{0};
  timer.setInterval(0);
  timer.setTimeOutCallback([&] {
    if (calls.fetch_add(1) == 0) {
      try {
        timer.stop();
      } catch (const std::logic_error&) {
        refused.fetch_add(1);
      }
      try {
        timer.start();
      } catch (const std::logic_error&) {
        refused.fetch_add(1);
      }
    }
  });
  timer.start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() >= 3; })); // still running after the refusals
  EXPECT_TRUE(timer.isRunning());
  timer.stop();
  EXPECT_EQ(refused.load(), 2);
}

} // namespace

// A stop among callers that keep setting the callback.
using testsupport::Pollers;

namespace {

TEST(WaiterHandOff, TimerStopReturnsWithinItsBoundDuringASetterStorm) {
  std::atomic<int> calls{0};
  auto count = [&calls] { calls.fetch_add(1); };
  NQCallbackTimer timer(1, count, false);
  timer.start();
  Pollers setters(14, [&] { timer.setTimeOutCallback(count); });
  // The timer keeps calling back although setters queue for its lock all the time.
  const bool ticking = waitUntil([&] { return calls.load() >= 20; }, std::chrono::seconds(60));
  Gate stopped;
  std::thread stopper([&] {
    timer.stop();
    stopped.open();
  });
  // Bounded by the period under way and the setters waiting at its end; the deadline is only for a stop that
  // waits for the setters to give up.
  const bool stoppedInTime = stopped.wait(std::chrono::seconds(30));
  setters.stop(); // lets a stop without a bound return, so that the test ends either way
  stopper.join();
  EXPECT_TRUE(ticking) << calls.load() << " calls";
  EXPECT_TRUE(stoppedInTime);
  EXPECT_FALSE(timer.isRunning());
}

} // namespace

// The chrono settings, the mode, and stopNow.
namespace {

struct IntervalCase {
  long long givenMs;
  unsigned int stored;
};

// Printed by its fields: gtest would otherwise dump the struct's bytes, padding included.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.givenMs << " ms -> " << c.stored; }

class NQCallbackTimerChronoInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(NQCallbackTimerChronoInterval, IsStoredClampedToTheUnsignedRange) {
  const milliseconds given(GetParam().givenMs);
  NQCallbackTimer built(given, [] {});
  EXPECT_EQ(built.getInterval(), GetParam().stored);
  NQCallbackTimer set;
  set.setInterval(given);
  EXPECT_EQ(set.getInterval(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Table, NQCallbackTimerChronoInterval,
                         ::testing::Values(IntervalCase{0, 0u}, IntervalCase{250, 250u}, IntervalCase{-5, 0u},
                                           IntervalCase{4294967295LL, 4294967295u},
                                           IntervalCase{5000000000LL, 4294967295u}));

TEST(NQCallbackTimerMode, IsTheSingleShotFlagUnderAnotherName) {
  NQCallbackTimer timer(
      milliseconds(0), [] {}, NQCallbackTimer::Mode::SingleShot);
  EXPECT_TRUE(timer.isSingleShot());
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::SingleShot);
  timer.setMode(NQCallbackTimer::Mode::Repeating);
  EXPECT_FALSE(timer.isSingleShot());
  timer.setSingleShot(true);
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::SingleShot);
  EXPECT_EQ(NQCallbackTimer(milliseconds(1), [] {}).getMode(), NQCallbackTimer::Mode::Repeating);
}

TEST(NQCallbackTimerMode, FixedRateIsARepeatingModeThatTheSingleShotFlagLeavesAlone) {
  NQCallbackTimer timer(
      milliseconds(1), [] {}, NQCallbackTimer::Mode::FixedRate);
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::FixedRate);
  EXPECT_FALSE(timer.isSingleShot());
  timer.setSingleShot(false); // not single-shot already: stays fixed-rate
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::FixedRate);
  timer.setSingleShot(true);
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::SingleShot);
  timer.setSingleShot(false); // a single-shot timer made repeating becomes Repeating
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::Repeating);
  timer.setMode(NQCallbackTimer::Mode::FixedRate);
  EXPECT_EQ(timer.getMode(), NQCallbackTimer::Mode::FixedRate);
}

TEST(NQCallbackTimerMode, ASingleShotRunCallsOnce) {
  std::atomic<int> calls{0};
  NQCallbackTimer timer(
      milliseconds(1), [&] { calls.fetch_add(1); }, NQCallbackTimer::Mode::SingleShot);
  timer.start();
  ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
  timer.stop();
  EXPECT_EQ(calls.load(), 1);
}

TEST(NQCallbackTimerStopNow, SkipsThePendingCallAndDoesNotWaitOutTheInterval) {
  std::atomic<int> calls{0};
  NQCallbackTimer timer(std::chrono::minutes(10), [&] { calls.fetch_add(1); });
  timer.start();
  const auto before = Clock::now();
  timer.stopNow();
  // Loose: stop would have slept out ten minutes and then called back once.
  EXPECT_LT(Clock::now() - before, std::chrono::minutes(5));
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(calls.load(), 0);
  timer.stopNow(); // on a stopped timer: nothing
  timer.start();   // and the timer starts again afterwards
  EXPECT_TRUE(timer.isRunning());
  timer.stopNow();
  EXPECT_EQ(calls.load(), 0);
}

TEST(NQCallbackTimerStopNow, WaitsForACallUnderWayAndNoCallComesAfterIt) {
  Gate inCall;
  Gate release;
  GateOpener opener(release);
  std::atomic<int> calls{0};
  std::atomic<bool> callEnded{false};
  NQCallbackTimer timer(milliseconds(0), [&] {
    if (calls.fetch_add(1) == 0) {
      inCall.open();
      release.wait();
      callEnded.store(true);
    }
  });
  timer.start();
  ASSERT_TRUE(inCall.wait());
  std::atomic<bool> stopNowReturned{false};
  std::atomic<bool> returnedBeforeTheCallEnded{false};
  std::thread releaser([&] {
    // The call ends only once stopNow has begun: it reports the timer stopped once its stop request is in, before
    // it waits. A release before that could let a next call begin (the interval is 0).
    const bool stopping = waitUntil([&] { return !timer.isRunning(); });
    returnedBeforeTheCallEnded.store(stopNowReturned.load());
    release.open();
    EXPECT_TRUE(stopping);
  });
  timer.stopNow();
  const int atReturn = calls.load();
  stopNowReturned.store(true);
  releaser.join();
  EXPECT_FALSE(returnedBeforeTheCallEnded.load()); // it returned only after the call under way
  EXPECT_TRUE(callEnded.load());
  // The stop request came before the call ended, so no further period began; and none after stopNow returned.
  EXPECT_EQ(atReturn, 1);
  EXPECT_EQ(calls.load(), atReturn);
  EXPECT_FALSE(timer.isRunning());
}

// Every enumerator gives the name it has in the header, for logs; a value outside the enumeration an empty
// name.
TEST(NQCallbackTimer, ModeNamesForLogs) {
  using Mode = NQCallbackTimer::Mode;
  const struct {
    Mode value;
    std::string_view name;
  } table[] = {{Mode::Repeating, "Repeating"},
               {Mode::SingleShot, "SingleShot"},
               {Mode::FixedRate, "FixedRate"},
               {static_cast<Mode>(3), ""}};
  for (const auto& row : table) {
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

} // namespace
