/*
 * Checks a start/stop timer and a scoped timer that writes its reading to a stream when destroyed.
 * The first tests follow one timer from its unstarted state through two measurements. Another
 * reads a timer on a second thread while the first keeps restarting it. The last ones inspect the
 * text the scoped timer leaves behind.
 */
#include <TarnNqDevTools/NQTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQTimer, ReadsZeroAndIsStoppedBeforeItsFirstStart) {
  NQTimer timer;
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), 0.0);
}

TEST(NQTimer, MeasuresFromStartToStopAndRestartsFromZero) {
  NQTimer timer;
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a duration to measure, not a wait for an event
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  const double first = timer.getElapsedTimeInMilliSec();
  EXPECT_GE(first, 20.0);
  // A generous upper bound, so a slow machine passes but a reading in the wrong unit, such as
  // 20000 for 20 ms, does not.
  EXPECT_LT(first, 20000.0);
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), first); // frozen once stopped
  timer.start();
  timer.stop();
  EXPECT_LT(timer.getElapsedTimeInMilliSec(), first); // a new measurement, not a resumption
}

TEST(NQTimer, ReadsOverlappingStartAndStopOnAnotherThreadAreSound) {
  NQTimer timer;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const double value = timer.getElapsedTimeInMilliSec();
      // A failed ASSERT returns from this lambda only, so the reader ends early and the join below
      // still completes.
      ASSERT_GE(value, 0.0);
      ASSERT_LT(value, 60000.0);
      (void)timer.isRunning();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    timer.start();
    timer.stop();
  }
  done.store(true);
  reader.join();
}

TEST(NQTimerScoped, CopiesItsLabelAndReportsOnDestruction) {
  std::ostringstream out;
  {
    NQTimerScoped scoped(NQString(L"phase"), out, NQTimeUnits::Microseconds); // the label is a temporary
  }
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.str().rfind("phase: ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find(" us\n"), std::string::npos) << out.str();
}

TEST(NQTimerScoped, DefaultConstructionWritesToStandardOutputInMilliseconds) {
  ::testing::internal::CaptureStdout();
  { NQTimerScoped scoped; }
  const std::string written = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(written.find(" ms\n"), std::string::npos) << written;
}

} // namespace
