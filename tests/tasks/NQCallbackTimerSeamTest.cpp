// Promises of the callback timer about timing and ordering, each forced through the timer's testing seams (a hook
// that holds the new thread, a hook inside the sleep, a clock the test drives), and its misuse from its own
// callback.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/internal/CallbackTimerSeams.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;
using detail::CallbackTimerSeams;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Mode = NQCallbackTimer::Mode;

namespace {

// Installs seams for one test and removes them again, whatever the test's outcome.
class Seams {
public:
  explicit Seams(CallbackTimerSeams seams) { detail::setCallbackTimerSeamsForTesting(std::move(seams)); }
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;
  ~Seams() { detail::setCallbackTimerSeamsForTesting({}); }
};

TEST(NQCallbackTimerSeam, StopNowEndsASleepingPeriodAtOnceWithoutItsCall) {
  Gate sleeping;
  CallbackTimerSeams seams;
  seams.sleeping = [&](Clock::time_point) { sleeping.open(); };
  Seams installed(seams);
  std::atomic<int> calls{0};
  NQCallbackTimer timer(std::chrono::seconds(60), [&] { calls.fetch_add(1); });
  timer.start();
  ASSERT_TRUE(sleeping.wait()); // the stop below lands in a sleep that is surely waiting
  Gate stopped;
  std::thread stopper([&] {
    timer.stopNow();
    stopped.open();
  });
  // Loose: a stop that waited out the sleep would take the whole minute.
  EXPECT_TRUE(stopped.wait(std::chrono::seconds(30)));
  stopper.join();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(timer.isRunning());
}

// How a stop reaches a run before its first period.
enum class StopBy { Stop, StopNow, Destroy };

void PrintTo(StopBy by, std::ostream* os) {
  *os << (by == StopBy::Stop ? "stop" : by == StopBy::StopNow ? "stopNow" : "destructor");
}

class NQCallbackTimerEarlyStop : public ::testing::TestWithParam<StopBy> {};

TEST_P(NQCallbackTimerEarlyStop, BeforeTheFirstPeriodMeansNoCallAtAll) {
  // The new thread is held before its first period until the stop request is in.
  Gate requested;
  CallbackTimerSeams seams;
  seams.runStarting = [&] { requested.wait(); };
  seams.stopRequested = [&] { requested.open(); };
  Seams installed(seams);
  std::atomic<int> calls{0};
  // Interval 0, single shot: a run that went on into its first period would call back at once, and only once.
  auto timer = std::make_unique<NQCallbackTimer>(
      milliseconds(0), [&] { calls.fetch_add(1); }, Mode::SingleShot);
  timer->start();
  switch (GetParam()) {
  case StopBy::Stop:
    timer->stop();
    break;
  case StopBy::StopNow:
    timer->stopNow();
    break;
  case StopBy::Destroy:
    timer.reset();
    break;
  }
  EXPECT_EQ(calls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Each, NQCallbackTimerEarlyStop,
                         ::testing::Values(StopBy::Stop, StopBy::StopNow, StopBy::Destroy));

// A clock the test moves: a period's sleep records its deadline and moves the clock to it (plus the wake-up's
// lateness the script gives); a call moves it by the call's scripted duration.
class ScriptedClock {
public:
  struct Step {
    milliseconds wakeLate; // how late the sleep before this call wakes up
    milliseconds callTakes;
  };

  explicit ScriptedClock(std::vector<Step> script) : steps(std::move(script)) {}

  CallbackTimerSeams seams() {
    CallbackTimerSeams s;
    s.runStarting = [this] { // the new thread begins its run 4 ms after the start
      std::lock_guard<std::mutex> guard(mutex);
      time += milliseconds(4);
    };
    s.now = [this] {
      std::lock_guard<std::mutex> guard(mutex);
      return time;
    };
    s.sleeping = [this](Clock::time_point deadline) {
      std::lock_guard<std::mutex> guard(mutex);
      deadlines.push_back(deadline - origin);
      const Step step = deadlines.size() <= steps.size() ? steps[deadlines.size() - 1] : Step{};
      if (deadline > time) {
        time = deadline;
      }
      time += step.wakeLate;
    };
    return s;
  }

  // The callback: records the call and moves the clock by the call's duration; once every step is done it opens
  // `done` (the timer goes on calling until the test stops it).
  void call() {
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(time - origin);
    if (calls.size() <= steps.size()) {
      time += steps[calls.size() - 1].callTakes;
    }
    if (calls.size() == steps.size()) {
      done.open();
    }
  }

  std::vector<milliseconds> deadlinesAsked() {
    std::lock_guard<std::mutex> guard(mutex);
    return firstOf(deadlines);
  }
  std::vector<milliseconds> callsMade() {
    std::lock_guard<std::mutex> guard(mutex);
    return firstOf(calls);
  }

  Gate done;

private:
  std::vector<milliseconds> firstOf(const std::vector<Clock::duration>& all) const {
    std::vector<milliseconds> out;
    for (std::size_t i = 0; i < all.size() && i < steps.size(); ++i) {
      out.push_back(std::chrono::duration_cast<milliseconds>(all[i]));
    }
    return out;
  }

  std::mutex mutex;
  const Clock::time_point origin = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point time = origin;
  std::vector<Step> steps;
  std::vector<Clock::duration> deadlines;
  std::vector<Clock::duration> calls;
};

struct SpacingCase {
  const char* label;
  Mode mode;
  std::vector<long> deadlines; // ms after the start, one per step
  std::vector<long> calls;
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.label; }

// Interval 10 ms; the thread begins 4 ms after the start; the script: the first sleep wakes 3 ms late, the second call
// takes 25 ms (overrunning two due times), the third exactly one interval, the fourth 1 ms.
const std::vector<ScriptedClock::Step> script = {
    {milliseconds(3), milliseconds(0)}, {milliseconds(0), milliseconds(25)}, {milliseconds(0), milliseconds(10)},
    {milliseconds(0), milliseconds(1)}, {milliseconds(0), milliseconds(0)},
};

class NQCallbackTimerSpacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(NQCallbackTimerSpacing, FollowsTheModesRuleThroughLateWakeUpsAndOverruns) {
  ScriptedClock clock(script);
  Seams installed(clock.seams());
  NQCallbackTimer timer(
      milliseconds(10), [&] { clock.call(); }, GetParam().mode);
  timer.start();
  ASSERT_TRUE(clock.done.wait());
  timer.stop();
  std::vector<milliseconds> deadlines;
  std::vector<milliseconds> calls;
  for (long d : GetParam().deadlines) {
    deadlines.push_back(milliseconds(d));
  }
  for (long c : GetParam().calls) {
    calls.push_back(milliseconds(c));
  }
  EXPECT_EQ(clock.deadlinesAsked(), deadlines);
  EXPECT_EQ(clock.callsMade(), calls); // one call per deadline: overrun periods are skipped, never made up for
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NQCallbackTimerSpacing,
    ::testing::Values(
        // Due at 10, 20, 30, ... after the start, not after the thread's beginning: the late first call does not move
        // the second; the second call's overrun past 30 and 40 skips both; a call that ends exactly when the next is
        // due is followed by it at once.
        SpacingCase{"FixedRate", Mode::FixedRate, {10, 20, 50, 60, 70}, {13, 20, 50, 60, 70}},
        // The first interval counted from the thread's beginning, each later one from the end of the call before it.
        SpacingCase{"Repeating", Mode::Repeating, {14, 27, 62, 82, 93}, {17, 27, 62, 82, 93}}),
    [](const ::testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.label); });

TEST(NQCallbackTimerOwnCallback, SetTimeOutCallbackIsALogicErrorNamingTheCallAndTheTimerStillStops) {
  NQCallbackTimer timer;
  std::string refusal;
  std::atomic<int> calls{0};
  timer.setInterval(0u);
  timer.setTimeOutCallback([&] {
    if (calls.fetch_add(1) == 0) {
      try {
        timer.setTimeOutCallback([] {});
      } catch (const std::logic_error& e) {
        refusal = e.what();
      }
    }
  });
  timer.start();
  ASSERT_TRUE(waitUntil([&] { return calls.load() >= 3; })); // the run went on after the refusal
  timer.stop();
  EXPECT_NE(refusal.find("setTimeOutCallback"), std::string::npos) << refusal;
}

TEST(NQCallbackTimerOwnCallback, DestroyingTheTimerInItsCallbackEndsTheRunAfterThatCallAndFreesEverything) {
  for (Mode mode : {Mode::Repeating, Mode::FixedRate, Mode::SingleShot}) {
    std::atomic<int> calls{0};
    std::atomic<bool> destructorReturned{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    NQCallbackTimer* timer = nullptr;
    Gate made;
    timer = new NQCallbackTimer(
        milliseconds(0),
        [&, token] {
          made.wait();
          calls.fetch_add(1);
          delete timer;
          destructorReturned.store(true); // the destructor came back into this call: it did not wait for it
        },
        mode);
    token.reset(); // only the timer's copies of the callback hold it now
    timer->start();
    made.open();
    // The thread frees the callback's copies (and the token with them) once the call has returned.
    ASSERT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(destructorReturned.load());
    EXPECT_EQ(calls.load(), 1) << toString(mode); // no call after the one that destroyed it
  }
}

#if defined(__linux__)
TEST(NQCallbackTimerWakeUps, TheTimersThreadAsksForTheSmallestSlackAndTheCallersKeepsItsOwn) {
  const int callers = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  std::atomic<int> timers{-1};
  Gate called;
  NQCallbackTimer timer(
      milliseconds(1),
      [&] {
        timers.store(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
        called.open();
      },
      Mode::SingleShot);
  timer.start();
  ASSERT_TRUE(called.wait());
  timer.stop();
  EXPECT_EQ(timers.load(), 1);
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), callers);
  EXPECT_GT(callers, 1); // the default slack: the thread that ran the test is not changed
}
#endif

} // namespace
