/*
 * Checks that the sleep taking a plain count of milliseconds returns promptly for zero and
 * otherwise lasts at least the time asked for, measured on the steady clock.
 */
#include <TarnNqUtility/threading/NQThread.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

using Clock = std::chrono::steady_clock;

TEST(NQThreadSleep, ZeroReturnsWithoutSleeping) {
  const auto before = Clock::now();
  NQThread::sleep(0);
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(50));
}

TEST(NQThreadSleep, NeverReturnsEarlyOnTheSteadyClock) {
  for (unsigned long ms : {1UL, 2UL, 5UL, 10UL, 25UL}) {
    for (int round = 0; round < 5; ++round) {
      const auto before = Clock::now();
      NQThread::sleep(ms);
      const auto slept = Clock::now() - before;
      EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms";
      // The upper bound is loose: a 1 ms sleep may take up to 5.001 seconds.
      EXPECT_LT(slept, std::chrono::milliseconds(ms) + std::chrono::seconds(5)) << ms << " ms";
    }
  }
}

} // namespace
