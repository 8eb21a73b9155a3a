// The contract every exclusive lock of the library keeps, written once and run over each of them.
#include "MutexTypes.h"

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Whatever is inline, each lock is its table of virtual functions and one pointer to its state.
static_assert(sizeof(Tarnwick::Vistrelle::Foundation::NQMutex) == 2 * sizeof(void*));
static_assert(sizeof(Tarnwick::Vistrelle::Foundation::NQSpinMutex) == 2 * sizeof(void*));
static_assert(sizeof(Tarnwick::Vistrelle::Foundation::NQReadWriteMutex) == 2 * sizeof(void*));

template <typename Lock>
class ExclusiveLockContract : public ::testing::Test {
protected:
  Lock lock;
};

TYPED_TEST_SUITE(ExclusiveLockContract, synctest::ExclusiveLocks);

TYPED_TEST(ExclusiveLockContract, TryLockSucceedsOnAFreeLockAndFailsAtOnceWhileHeld) {
  ASSERT_TRUE(this->lock.tryLock());
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = this->lock.tryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  this->lock.unlock();
  std::thread([&] {
    otherGotIt = this->lock.tryLock();
    if (otherGotIt) {
      this->lock.unlock();
    }
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TYPED_TEST(ExclusiveLockContract, LockWaitsForTheHolderToUnlock) {
  this->lock.lock();
  testsupport::Gate waiting;
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    waiting.open();
    this->lock.lock();
    acquired.store(true);
    this->lock.unlock();
  });
  ASSERT_TRUE(waiting.wait());
  // The other thread is at (or about to reach) its lock; it cannot get past it while we hold the lock.
  EXPECT_FALSE(acquired.load());
  this->lock.unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TYPED_TEST(ExclusiveLockContract, WorksWithStandardScopedGuards) {
  {
    std::lock_guard<TypeParam> guard(this->lock);
    EXPECT_FALSE(this->lock.tryLock());
  }
  EXPECT_TRUE(this->lock.tryLock());
  this->lock.unlock();
}

TYPED_TEST(ExclusiveLockContract, ThreadsCountingUnderTheLockReachTheExactTotal) {
  const int threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  constexpr int perThread = 20000;
  long counter = 0; // deliberately not atomic: the lock is what makes it right
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        Tarnwick::Vistrelle::Foundation::NQLockGuard<TypeParam> guard(this->lock);
        ++counter;
      }
    });
  }
  for (auto& t : pool) {
    t.join();
  }
  EXPECT_EQ(counter, static_cast<long>(threads) * perThread);
}

} // namespace
