#pragma once

// The exclusive locks that share one contract, for typed tests. A lock that is not itself lock/tryLock/unlock
// (the writer side of a reader-writer lock, say) joins through an adapter with those three operations.

#include <TarnNqUtility/sync/NQMutex.h>

#include <gtest/gtest.h>

namespace synctest {

using ExclusiveLocks = ::testing::Types<Tarnwick::Vistrelle::Foundation::NQMutex,
                                        Tarnwick::Vistrelle::Foundation::NQSpinMutex>;

} // namespace synctest
