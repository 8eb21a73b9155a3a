#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation {

NQReadWriteMutex::NQReadWriteMutex() : impl(std::make_unique<Impl>()) {
  // A reader's unlock reads the write-hold record: it must not share the line of the state word that all readers
  // write.
  static_assert(offsetof(Impl, writeHeld) / 64 != (offsetof(Impl, rw) + sizeof(tbb::spin_rw_mutex) - 1) / 64,
                "the write-hold record lies on a line of its own");
}
NQReadWriteMutex::~NQReadWriteMutex() = default;

// The waits run oneTBB's own waiting acquire, with its back-off.
void NQReadWriteMutex::waitForRead() { impl->rw.lock_shared(); }
void NQReadWriteMutex::waitForWrite() { impl->rw.lock(); }

struct NQReadWriteMutex::ScopeLock::Impl {
  Impl(tbb::spin_rw_mutex& rw, bool write) : lock(rw, write) {}
  // Knows its mutex and whether it holds it as the writer; releases it in that mode when destroyed.
  tbb::spin_rw_mutex::scoped_lock lock;
};

// The record is allocated before the mutex is touched, so a failed allocation acquires nothing.
NQReadWriteMutex::ScopeLock::ScopeLock(NQReadWriteMutex& mutex, bool write)
    : impl(std::make_unique<Impl>(mutex.impl->rw, write)) {}

NQReadWriteMutex::ScopeLock::~ScopeLock() = default;

bool NQReadWriteMutex::ScopeLock::upgradeToWriter() noexcept { return impl->lock.upgrade_to_writer(); }

bool NQReadWriteMutex::ScopeLock::downgradeToReader() noexcept { return impl->lock.downgrade_to_reader(); }

} // namespace Tarnwick::Vistrelle::Foundation
