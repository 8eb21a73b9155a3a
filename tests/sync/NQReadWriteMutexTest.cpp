// NQReadWriteMutex and its ScopeLock across threads: who gets in while readers or a writer hold it, what one
// unlock releases, what upgrade and downgrade return, and what each scope lock's destructor lets go of.
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>

using Tarnwick::Vistrelle::Foundation::NQReadWriteMutex;

namespace {

using ScopeLock = NQReadWriteMutex::ScopeLock;

// Probes from a thread that holds nothing: would a reader, or a writer, get in right now?
bool readerGetsIn(NQReadWriteMutex& mutex) {
  bool got = false;
  std::thread([&] {
    got = mutex.tryLockRead();
    if (got) {
      mutex.unlock();
    }
  }).join();
  return got;
}

bool writerGetsIn(NQReadWriteMutex& mutex) {
  bool got = false;
  std::thread([&] {
    got = mutex.tryLockWrite();
    if (got) {
      mutex.unlock();
    }
  }).join();
  return got;
}

// The library's own names, then the standard names of the same operations.
enum class Take { LockRead, TryLockRead, LockWrite, TryLockWrite, LockShared, TryLockShared, Lock, TryLock };

bool take(NQReadWriteMutex& mutex, Take how) {
  switch (how) {
  case Take::LockRead:
    mutex.lockRead();
    return true;
  case Take::TryLockRead:
    return mutex.tryLockRead();
  case Take::LockWrite:
    mutex.lockWrite();
    return true;
  case Take::TryLockWrite:
    return mutex.tryLockWrite();
  case Take::LockShared:
    mutex.lock_shared();
    return true;
  case Take::TryLockShared:
    return mutex.try_lock_shared();
  case Take::Lock:
    mutex.lock();
    return true;
  case Take::TryLock:
    return mutex.try_lock();
  }
  return false;
}

// Holds taken under the standard reader names go back through unlock_shared, every other one through unlock.
void giveBack(NQReadWriteMutex& mutex, Take how) {
  if (how == Take::LockShared || how == Take::TryLockShared) {
    mutex.unlock_shared();
  } else {
    mutex.unlock();
  }
}

// A thread that takes a hold, keeps it until release(), and gives it back with unlock() on that thread.
class Holder {
public:
  Holder(NQReadWriteMutex& mutex, Take how)
      : thread([this, &mutex, how] {
          took = take(mutex, how);
          held.open();
          if (took) {
            letGo.wait();
            giveBack(mutex, how);
          }
        }) {
    held.wait();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { release(); }

  bool tookIt() const { return took; }
  void release() {
    letGo.open();
    if (thread.joinable()) {
      thread.join();
    }
  }

private:
  testsupport::Gate held;
  testsupport::Gate letGo;
  bool took = false;
  std::thread thread;
};

struct HoldCase {
  const char* name;
  Take how;
  bool readerGetsIn;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ReadWriteMutexHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(ReadWriteMutexHold, AdmitsOnlyWhatTheModeAllowsAndOneUnlockFreesIt) {
  NQReadWriteMutex mutex;
  Holder holder(mutex, GetParam().how);
  ASSERT_TRUE(holder.tookIt());
  EXPECT_EQ(readerGetsIn(mutex), GetParam().readerGetsIn);
  EXPECT_FALSE(writerGetsIn(mutex));
  holder.release();
  EXPECT_TRUE(writerGetsIn(mutex));
  EXPECT_TRUE(readerGetsIn(mutex));
}

INSTANTIATE_TEST_SUITE_P(EachLockOperation, ReadWriteMutexHold,
                         ::testing::Values(HoldCase{"LockRead", Take::LockRead, true},
                                           HoldCase{"TryLockRead", Take::TryLockRead, true},
                                           HoldCase{"LockWrite", Take::LockWrite, false},
                                           HoldCase{"TryLockWrite", Take::TryLockWrite, false},
                                           HoldCase{"LockShared", Take::LockShared, true},
                                           HoldCase{"TryLockShared", Take::TryLockShared, true},
                                           HoldCase{"Lock", Take::Lock, false},
                                           HoldCase{"TryLock", Take::TryLock, false}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

TEST(NQReadWriteMutex, EachUnlockOfAReaderReleasesOneReadHold) {
  NQReadWriteMutex mutex;
  Holder first(mutex, Take::LockRead);
  Holder second(mutex, Take::LockRead);
  first.release();
  EXPECT_FALSE(writerGetsIn(mutex));
  EXPECT_TRUE(readerGetsIn(mutex));
  second.release();
  EXPECT_TRUE(writerGetsIn(mutex));
}

TEST(NQReadWriteMutex, TryLocksFailWhileAWriterHoldsEvenOnTheWritersOwnThread) {
  NQReadWriteMutex mutex;
  ASSERT_TRUE(mutex.tryLockWrite());
  EXPECT_FALSE(mutex.tryLockWrite());
  EXPECT_FALSE(mutex.tryLockRead());
  mutex.unlock();
  EXPECT_TRUE(mutex.tryLockRead());
  mutex.unlock();
}

// A scope lock that waits to upgrade already shows as a writer in the lock's state while a plain reader still
// holds the mutex; that reader's unlock must give back only its read hold, and then the upgrade completes.
TEST(NQReadWriteMutex, ReadersUnlockWhileAScopeLockWaitsToUpgradeReleasesOnlyTheReadHold) {
  // On the heap and kept on failure: a broken unlock leaves the upgrading thread spinning on it for good.
  auto mutex = std::make_unique<NQReadWriteMutex>();
  Holder reader(*mutex, Take::LockRead);
  testsupport::Gate reading;
  testsupport::Gate finish;
  std::atomic<int> upgradeResult{-1};
  std::thread upgrader([&] {
    ScopeLock scope(*mutex, false);
    reading.open();
    upgradeResult.store(scope.upgradeToWriter() ? 1 : 0);
    finish.wait();
  });
  ASSERT_TRUE(reading.wait());
  // Once the upgrade request is in, readers are turned away.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !readerGetsIn(*mutex); }));
  EXPECT_EQ(upgradeResult.load(), -1) << "the upgrade cannot finish while another reader holds the mutex";
  reader.release();
  if (!testsupport::waitUntil([&] { return upgradeResult.load() != -1; })) {
    upgrader.detach();
    static_cast<void>(mutex.release());
    FAIL() << "the reader's unlock did not give back its read hold; the upgrade never finished";
  }
  EXPECT_EQ(upgradeResult.load(), 1) << "no writer came in between, so the hold was kept";
  EXPECT_FALSE(readerGetsIn(*mutex));
  EXPECT_FALSE(writerGetsIn(*mutex));
  finish.open();
  upgrader.join();
  EXPECT_TRUE(writerGetsIn(*mutex));
}

struct ScopeCase {
  const char* name;
  bool write;
  bool byMode; // constructed with NQReadWriteMutex::Mode instead of the bool
  bool readerGetsIn;
};

std::unique_ptr<ScopeLock> makeScopeLock(NQReadWriteMutex& mutex, const ScopeCase& c) {
  if (c.byMode) {
    return std::make_unique<ScopeLock>(mutex, c.write ? NQReadWriteMutex::Mode::Write : NQReadWriteMutex::Mode::Read);
  }
  return std::make_unique<ScopeLock>(mutex, c.write);
}

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class ScopeLockMode : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeLockMode, HoldsInTheRequestedModeUntilDestroyed) {
  NQReadWriteMutex mutex;
  {
    auto scope = makeScopeLock(mutex, GetParam());
    EXPECT_EQ(readerGetsIn(mutex), GetParam().readerGetsIn);
    EXPECT_FALSE(writerGetsIn(mutex));
  }
  EXPECT_TRUE(writerGetsIn(mutex));
}

TEST_P(ScopeLockMode, ChangingToTheModeItAlreadyHasReturnsTrueAndChangesNothing) {
  NQReadWriteMutex mutex;
  {
    auto scope = makeScopeLock(mutex, GetParam());
    EXPECT_TRUE(GetParam().write ? scope->upgradeToWriter() : scope->downgradeToReader());
    EXPECT_EQ(readerGetsIn(mutex), GetParam().readerGetsIn);
    EXPECT_FALSE(writerGetsIn(mutex));
  }
  EXPECT_TRUE(writerGetsIn(mutex));
}

INSTANTIATE_TEST_SUITE_P(BothModes, ScopeLockMode,
                         ::testing::Values(ScopeCase{"Reader", false, false, true},
                                           ScopeCase{"Writer", true, false, false},
                                           ScopeCase{"ModeRead", false, true, true},
                                           ScopeCase{"ModeWrite", true, true, false}),
                         [](const ::testing::TestParamInfo<ScopeCase>& info) { return info.param.name; });

TEST(ScopeLock, SoleReaderUpgradesInPlaceAndItsDestructorReleasesTheWriteHold) {
  NQReadWriteMutex mutex;
  {
    ScopeLock scope(mutex, false);
    EXPECT_TRUE(scope.upgradeToWriter());
    EXPECT_FALSE(readerGetsIn(mutex));
    EXPECT_FALSE(writerGetsIn(mutex));
  }
  EXPECT_TRUE(writerGetsIn(mutex));
}

TEST(ScopeLock, DowngradeLetsReadersInAndItsDestructorReleasesOneReadHold) {
  NQReadWriteMutex mutex;
  auto scope = std::make_unique<ScopeLock>(mutex, true);
  EXPECT_TRUE(scope->downgradeToReader());
  EXPECT_FALSE(writerGetsIn(mutex));
  Holder otherReader(mutex, Take::TryLockRead);
  ASSERT_TRUE(otherReader.tookIt());
  scope.reset();
  EXPECT_FALSE(writerGetsIn(mutex)) << "the other reader's hold must survive the scope lock";
  EXPECT_TRUE(readerGetsIn(mutex));
  otherReader.release();
  EXPECT_TRUE(writerGetsIn(mutex));
}

// Two readers ask to upgrade: the first keeps its hold; the second has to let go, so a writer (the first) can
// change the guarded value before the second becomes the writer, and its result says so.
TEST(ScopeLock, UpgradeThatHadToLetGoReturnsFalse) {
  NQReadWriteMutex mutex;
  int guarded = 0;
  ScopeLock second(mutex, false);
  testsupport::Gate firstReading;
  bool firstResult = false;
  std::thread first([&] {
    ScopeLock scope(mutex, false);
    firstReading.open();
    firstResult = scope.upgradeToWriter();
    guarded = 1;
  });
  ASSERT_TRUE(firstReading.wait());
  ASSERT_TRUE(testsupport::waitUntil([&] { return !readerGetsIn(mutex); })); // the first one's request is in
  EXPECT_FALSE(second.upgradeToWriter());
  EXPECT_EQ(guarded, 1);
  first.join();
  EXPECT_TRUE(firstResult);
  EXPECT_FALSE(readerGetsIn(mutex));
}

// Nothing but construction fails: every hold and release, and a scope lock's change of mode, throws nothing.
static_assert(noexcept(std::declval<NQReadWriteMutex&>().lockRead()), "lockRead throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().lockWrite()), "lockWrite throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().tryLockRead()), "tryLockRead throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().tryLockWrite()), "tryLockWrite throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().unlock()), "unlock throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().lock()), "lock throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().try_lock()), "try_lock throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().lock_shared()), "lock_shared throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().try_lock_shared()), "try_lock_shared throws nothing");
static_assert(noexcept(std::declval<NQReadWriteMutex&>().unlock_shared()), "unlock_shared throws nothing");
static_assert(noexcept(std::declval<ScopeLock&>().upgradeToWriter()), "upgradeToWriter throws nothing");
static_assert(noexcept(std::declval<ScopeLock&>().downgradeToReader()), "downgradeToReader throws nothing");

} // namespace
