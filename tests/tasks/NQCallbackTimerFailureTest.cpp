// A timer start that runs out of memory keeps nothing of the failed run: no runner, no copy of the callback. This
// binary replaces the global allocator so that allocations on one thread can be made to fail on demand.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>

#include <support/FailingAllocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQCallbackTimerFailure, AStartWithoutMemoryLeavesTheTimerStoppedAndKeepsNoCopyOfTheCallback) {
  // What the callback captures; each live copy of the callback holds one reference.
  auto captured = std::make_shared<int>(0);
  std::atomic<int> calls{0};
  NQCallbackTimer timer(
      1000, [captured, &calls] { calls.fetch_add(1); }, true);
  const long stored = captured.use_count(); // ours and the timer's stored callback
  int failures = 0;
  for (int allowed = 0; allowed < 64; ++allowed) {
    testsupport::allocationsLeft = allowed;
    bool failed = false;
    try {
      timer.start();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    testsupport::allocationsLeft = -1;
    if (!failed) {
      // stopNow skips the pending call: a plain stop would let a period already begun make its call.
      timer.stopNow();
      break;
    }
    ++failures;
    EXPECT_FALSE(timer.isRunning()) << "after " << allowed << " allocations";
    EXPECT_EQ(captured.use_count(), stored) << "after " << allowed << " allocations";
  }
  EXPECT_GE(failures, 3); // the callback copy, the runner and the thread object each failed once
  EXPECT_EQ(captured.use_count(), stored);
  EXPECT_EQ(calls.load(), 0);
}

} // namespace
