#include <TarnNqUtility/sync/NQMutex.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQSpinMutex, TryLockFailsOnAHeldLockAlsoForTheHolder) {
  NQSpinMutex mutex;
  ASSERT_TRUE(mutex.tryLock());
  EXPECT_FALSE(mutex.tryLock());
  mutex.unlock();
}

TEST(NQSpinMutex, UnlockOfAFreeLockLeavesItFree) {
  NQSpinMutex mutex;
  mutex.unlock();
  EXPECT_TRUE(mutex.tryLock());
  mutex.unlock();
}

TEST(NQSpinMutex, UnlockFromAnotherThreadReleasesIt) {
  NQSpinMutex mutex;
  mutex.lock();
  std::thread([&] { mutex.unlock(); }).join();
  EXPECT_TRUE(mutex.tryLock());
  mutex.unlock();
}

TEST(NQSpinMutex, ACopyHasAFreshFreeLockOfItsOwn) {
  NQSpinMutex source;
  source.lock();
  NQSpinMutex copy(source);
  EXPECT_TRUE(copy.tryLock()); // free, although the source is held
  EXPECT_FALSE(source.tryLock());
  source.unlock();
  EXPECT_FALSE(copy.tryLock()); // still held: the source's unlock did not touch it
  copy.unlock();
}

// None of the spin lock's operations can fail, and callers (a guard's destructor among them) may rely on that.
static_assert(noexcept(std::declval<NQSpinMutex&>().lock()), "lock throws nothing");
static_assert(noexcept(std::declval<NQSpinMutex&>().unlock()), "unlock throws nothing");
static_assert(noexcept(std::declval<NQSpinMutex&>().tryLock()), "tryLock throws nothing");
static_assert(noexcept(std::declval<NQSpinMutex&>().try_lock()), "try_lock throws nothing");

} // namespace
