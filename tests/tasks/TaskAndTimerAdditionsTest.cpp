// What the tasks family adds beside the described calls: reading a task without waiting for its increment, the
// timer's chrono settings and mode, and a timer stop that does not wait out its interval.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;
using Status = NQIncrementalTask::Status;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Each increment adds 10 to the progress; the third one waits at `inThird` until `release` opens.
class GatedSteps : public NQIncrementalTask {
public:
  void doWork() override {
    if (++done == 3) {
      inThird.open();
      release.wait();
    }
  }
  int computeProgress() override { return done * 10; }
  Gate inThird;
  Gate release;

private:
  int done = 0;
};

TEST(NQIncrementalTaskPeek, ReadsTheLatestEndedIncrementWithoutWaitingForTheOneUnderWay) {
  GatedSteps task;
  GateOpener opener(task.release);
  EXPECT_EQ(task.peekStatus(), Status::InProgress);
  EXPECT_EQ(task.peekProgress(), 0);
  std::thread runner([&] { task.runToCompletion(); });
  ASSERT_TRUE(task.inThird.wait());
  // The third increment holds the task's lock until the gate opens: a peek must answer anyway.
  std::atomic<int> peeked{-1};
  std::atomic<int> peekedStatus{-1};
  Gate answered;
  std::thread reader([&] {
    peeked.store(task.peekProgress());
    peekedStatus.store(static_cast<int>(task.peekStatus()));
    answered.open();
  });
  const bool answeredDuringTheIncrement = answered.wait();
  task.release.open();
  reader.join();
  runner.join();
  EXPECT_TRUE(answeredDuringTheIncrement);
  EXPECT_EQ(peeked.load(), 20);
  EXPECT_EQ(peekedStatus.load(), static_cast<int>(Status::InProgress));
  EXPECT_EQ(task.peekStatus(), Status::Completed);
  EXPECT_EQ(task.peekProgress(), 100);
}

TEST(NQIncrementalTaskPeek, SeesACancel) {
  GatedSteps task;
  task.cancel();
  EXPECT_EQ(task.peekStatus(), Status::Cancelled);
}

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

} // namespace
