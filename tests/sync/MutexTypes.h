#pragma once

// The exclusive locks that share one contract, for typed tests. A lock that is not itself lock/tryLock/unlock
// (the writer side of a reader-writer lock, say) joins through an adapter with those three operations.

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

using ExclusiveLocks = ::testing::Types<Tarnwick::Vistrelle::Foundation::NQMutex,
                                        Tarnwick::Vistrelle::Foundation::NQSpinMutex, ReadWriteMutexWriter>;

} // namespace synctest
