// When the native thread cannot be created, `start` passes the failure on and leaves the object idle, so that a
// later `start` retries. Allocation failure is injected by this binary's own global allocator.
#include <TarnNqUtility/threading/NQThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout; GCC cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<int> failNextAllocations{0};
} // namespace

void* operator new(std::size_t size) {
  int pending = failNextAllocations.load();
  while (pending > 0) {
    if (failNextAllocations.compare_exchange_weak(pending, pending - 1)) {
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQThreadStartFailure, LeavesTheThreadIdleAndALaterStartRetries) {
  std::atomic<int> calls{0};
  NQSimpleThreadWorker worker([&] { calls.fetch_add(1); });
  NQThread thread(&worker);
  failNextAllocations.store(1);
  EXPECT_THROW(thread.start(), std::bad_alloc);
  failNextAllocations.store(0);
  EXPECT_FALSE(thread.isRunning());
  thread.join(); // returns at once
  thread.start();
  thread.join();
  EXPECT_EQ(calls.load(), 1);
}

} // namespace
