// The locks under the standard guards and algorithms: std::lock_guard, std::unique_lock (also with
// std::try_to_lock), std::scoped_lock over two different locks, and std::shared_lock on the reader-writer lock.
// These compile only because the locks carry the standard names; each test also checks what the guard holds.
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>

using Tarnwick::Vistrelle::Foundation::NQMutex;
using Tarnwick::Vistrelle::Foundation::NQReadWriteMutex;
using Tarnwick::Vistrelle::Foundation::NQSpinMutex;

namespace {

// Would another thread, holding nothing, get the lock (exclusively) right now?
template <typename Lock>
bool otherThreadTakes(Lock& lock) {
  bool got = false;
  std::thread([&] {
    std::unique_lock<Lock> guard(lock, std::try_to_lock);
    got = guard.owns_lock();
  }).join();
  return got;
}

// Would another thread get a read hold right now?
bool otherThreadReads(NQReadWriteMutex& mutex) {
  bool got = false;
  std::thread([&] {
    std::shared_lock<NQReadWriteMutex> guard(mutex, std::try_to_lock);
    got = guard.owns_lock();
  }).join();
  return got;
}

// Each lock paired with a lock of another type, for std::scoped_lock over two different locks.
template <typename Lock>
using OtherLock = std::conditional_t<std::is_same_v<Lock, NQMutex>, NQSpinMutex, NQMutex>;

template <typename Lock>
class StandardGuard : public ::testing::Test {
protected:
  Lock lock;
};

using Locks = ::testing::Types<NQMutex, NQSpinMutex, NQReadWriteMutex>;
TYPED_TEST_SUITE(StandardGuard, Locks);

TYPED_TEST(StandardGuard, LockGuardHoldsTheLockForItsScope) {
  {
    std::lock_guard<TypeParam> guard(this->lock);
    EXPECT_FALSE(otherThreadTakes(this->lock));
  }
  EXPECT_TRUE(otherThreadTakes(this->lock));
}

TYPED_TEST(StandardGuard, UniqueLockWithTryToLockTakesOnlyAFreeLock) {
  std::unique_lock<TypeParam> guard(this->lock, std::try_to_lock);
  ASSERT_TRUE(guard.owns_lock());
  EXPECT_FALSE(otherThreadTakes(this->lock));
  guard.unlock();
  EXPECT_TRUE(otherThreadTakes(this->lock));
  guard.lock();
  EXPECT_FALSE(otherThreadTakes(this->lock));
}

TYPED_TEST(StandardGuard, ScopedLockHoldsTwoDifferentLocksTogether) {
  OtherLock<TypeParam> other;
  {
    std::scoped_lock guard(this->lock, other);
    EXPECT_FALSE(otherThreadTakes(this->lock));
    EXPECT_FALSE(otherThreadTakes(other));
  }
  EXPECT_TRUE(otherThreadTakes(this->lock));
  EXPECT_TRUE(otherThreadTakes(other));
}

// Two threads take the same two locks in opposite orders. Locking them one after the other would deadlock
// sooner or later; std::scoped_lock (std::lock) backs off with try_lock instead, so both finish, and the count
// taken under both locks is exact.
TYPED_TEST(StandardGuard, ScopedLockInOppositeOrdersNeverDeadlocks) {
  OtherLock<TypeParam> other;
  constexpr int rounds = 20000;
  long counter = 0; // guarded by both locks together
  std::thread forwards([&] {
    for (int i = 0; i < rounds; ++i) {
      std::scoped_lock guard(this->lock, other);
      ++counter;
    }
  });
  std::thread backwards([&] {
    for (int i = 0; i < rounds; ++i) {
      std::scoped_lock guard(other, this->lock);
      ++counter;
    }
  });
  forwards.join();
  backwards.join();
  EXPECT_EQ(counter, 2L * rounds);
}

TEST(StandardGuardReadWrite, SharedLocksShareTheMutexAndKeepWritersOut) {
  NQReadWriteMutex mutex;
  {
    std::shared_lock<NQReadWriteMutex> reading(mutex);
    EXPECT_TRUE(otherThreadReads(mutex));
    EXPECT_FALSE(otherThreadTakes(mutex));
    std::shared_lock<NQReadWriteMutex> alsoReading(mutex, std::try_to_lock);
    EXPECT_TRUE(alsoReading.owns_lock());
    reading.unlock(); // unlock_shared gives back one read hold; the other still keeps writers out
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
  EXPECT_TRUE(otherThreadTakes(mutex));
}

TEST(StandardGuardReadWrite, UniqueLockKeepsReadersAndWritersOut) {
  NQReadWriteMutex mutex;
  {
    std::unique_lock<NQReadWriteMutex> writing(mutex);
    EXPECT_FALSE(otherThreadReads(mutex));
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
  EXPECT_TRUE(otherThreadReads(mutex));
  EXPECT_TRUE(otherThreadTakes(mutex));
}

// A reader and a writer taken through the standard names on other threads: while the reader holds, the writer
// waits; once the reader lets go, the writer gets in and the reader's view was never disturbed.
TEST(StandardGuardReadWrite, AWriterWaitsForASharedLockToBeReleased) {
  NQReadWriteMutex mutex;
  int guarded = 0;
  testsupport::Gate readerIn;
  testsupport::Gate letReaderGo;
  int seenByReader = -1;
  std::thread reader([&] {
    std::shared_lock<NQReadWriteMutex> guard(mutex);
    readerIn.open();
    letReaderGo.wait();
    seenByReader = guarded;
  });
  ASSERT_TRUE(readerIn.wait());
  std::thread writer([&] {
    std::lock_guard<NQReadWriteMutex> guard(mutex);
    guarded = 1;
  });
  letReaderGo.open();
  reader.join();
  writer.join();
  EXPECT_EQ(seenByReader, 0);
  EXPECT_EQ(guarded, 1);
}

} // namespace
