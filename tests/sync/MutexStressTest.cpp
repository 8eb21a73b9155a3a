// Long contention runs: many threads, short critical sections, checking that no two holders ever overlap and
// that no increment is lost.
#include "MutexTypes.h"
#include <support/Rounds.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

template <typename Lock>
class ExclusiveLockStress : public ::testing::Test {};

TYPED_TEST_SUITE(ExclusiveLockStress, synctest::OwnNamedLocks);

TYPED_TEST(ExclusiveLockStress, HoldersNeverOverlapUnderHeavyContention) {
  TypeParam lock;
  const int threads = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 2;
  // On a slow runner a quarter: ThreadSanitizer sees an unordered access to the counter at the first overlap or
  // missing hand-over; the full count is for the native runs, where only the overlap check can see a fault.
  const int perThread = testsupport::rounds(200000);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  long counter = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        if ((i & 7) == 0) {
          while (!lock.tryLock()) {
          }
        } else {
          lock.lock();
        }
        if (inside.fetch_add(1, std::memory_order_relaxed) != 0) {
          overlapped.store(true);
        }
        ++counter;
        inside.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
      }
    });
  }
  for (auto& t : pool) {
    t.join();
  }
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, static_cast<long>(threads) * perThread);
}

} // namespace
