// When the native thread cannot be created, `start` passes the failure on and leaves the object idle, so that a
// later `start` retries. Allocation failure is injected by this binary's own global allocator.
#include <TarnNqUtility/threading/NQThread.h>

#include <support/FailingAllocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQThreadStartFailure, LeavesTheThreadIdleAndALaterStartRetries) {
  std::atomic<int> calls{0};
  NQSimpleThreadWorker worker([&] { calls.fetch_add(1); });
  NQThread thread(&worker);
  testsupport::allocationsLeft = 0; // the next allocation on this thread fails
  EXPECT_THROW(thread.start(), std::bad_alloc);
  testsupport::allocationsLeft = -1;
  EXPECT_FALSE(thread.isRunning());
  thread.join(); // returns at once
  thread.start();
  thread.join();
  EXPECT_EQ(calls.load(), 1);
}

} // namespace
