#pragma once

// The exclusive locks that share one contract, for typed tests. A lock that is not itself lock/tryLock/unlock
// (the writer side of a reader-writer lock, say) joins through an adapter with those three operations. Each lock
// also joins once more through its standard names (lock/try_lock/unlock), so the contract holds under both.

#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <gtest/gtest.h>

namespace synctest {

// The writer side of NQReadWriteMutex as an exclusive lock.
class ReadWriteMutexWriter {
public:
  void lock() { mutex.lockWrite(); }
  bool tryLock() { return mutex.tryLockWrite(); }
  void unlock() { mutex.unlock(); }

private:
  Tarnwick::Vistrelle::Foundation::NQReadWriteMutex mutex;
};

// A lock driven only through the standard Lockable names; for NQReadWriteMutex those are its writer side.
template <typename Lock>
class StandardNames {
public:
  void lock() { mutex.lock(); }
  bool tryLock() { return mutex.try_lock(); }
  void unlock() { mutex.unlock(); }

private:
  Lock mutex;
};

// The locks under the library's own names; the long stress runs use these alone.
using OwnNamedLocks = ::testing::Types<Tarnwick::Vistrelle::Foundation::NQMutex,
                                       Tarnwick::Vistrelle::Foundation::NQSpinMutex, ReadWriteMutexWriter>;

using ExclusiveLocks =
    ::testing::Types<Tarnwick::Vistrelle::Foundation::NQMutex, Tarnwick::Vistrelle::Foundation::NQSpinMutex,
                     ReadWriteMutexWriter, StandardNames<Tarnwick::Vistrelle::Foundation::NQMutex>,
                     StandardNames<Tarnwick::Vistrelle::Foundation::NQSpinMutex>,
                     StandardNames<Tarnwick::Vistrelle::Foundation::NQReadWriteMutex>>;

} // namespace synctest
