#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <oneapi/tbb/spin_rw_mutex.h>

#include <atomic>

namespace Tarnwick::Vistrelle::Foundation {

// On a cache line of its own: waiters spin on it, and nothing else should be disturbed by that.
struct alignas(64) NQReadWriteMutex::Impl {
  tbb::spin_rw_mutex rw;
  // True exactly while a hold taken by lockWrite/tryLockWrite is in force. Only that writer stores it: true right
  // after it got in, false right before it lets go. A reader that loads it in `unlock` holds a read hold, which
  // no such writer can hold at the same time, and the lock's own acquire/release ordering makes the writer's
  // last store visible to it; so relaxed order is enough. The lock's state word cannot answer this question: a
  // scope lock waiting to upgrade shows the writer bit while plain readers still hold the mutex.
  // It shares the state word's cache line: the writer touches both while it owns that line anyway (a line of its
  // own measured slower, for reads as for writes).
  std::atomic<bool> writeHeld{false};
};

NQReadWriteMutex::NQReadWriteMutex() : impl(std::make_unique<Impl>()) {}
NQReadWriteMutex::~NQReadWriteMutex() = default;

namespace {
// The waiting loops, kept out of line so that the uncontended path of lockRead and lockWrite (the lock's own
// single attempt) needs no stack frame.
[[gnu::noinline]] void waitForRead(tbb::spin_rw_mutex& rw) { rw.lock_shared(); }
[[gnu::noinline]] void waitForWrite(tbb::spin_rw_mutex& rw) { rw.lock(); }
} // namespace

// The wrappers forward; the annotations are stated on the declarations, the TBB mutex below is unannotated.
void NQReadWriteMutex::lockRead() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  if (!impl->rw.try_lock_shared()) {
    waitForRead(impl->rw);
  }
}

void NQReadWriteMutex::lockWrite() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  if (!impl->rw.try_lock()) {
    waitForWrite(impl->rw);
  }
  impl->writeHeld.store(true, std::memory_order_relaxed);
}

bool NQReadWriteMutex::tryLockRead() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return impl->rw.try_lock_shared(); }

bool NQReadWriteMutex::tryLockWrite() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  if (!impl->rw.try_lock()) {
    return false;
  }
  impl->writeHeld.store(true, std::memory_order_relaxed);
  return true;
}

void NQReadWriteMutex::unlock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  Impl& state = *impl;
  if (state.writeHeld.load(std::memory_order_relaxed)) {
    state.writeHeld.store(false, std::memory_order_relaxed);
    state.rw.unlock();
  } else {
    state.rw.unlock_shared();
  }
}

NQReadWriteMutex::ScopeLock* NQReadWriteMutex::createScopeLock(bool write) { return new ScopeLock(*this, write); }

struct NQReadWriteMutex::ScopeLock::Impl {
  Impl(tbb::spin_rw_mutex& rw, bool write) : lock(rw, write) {}
  // Knows its mutex and whether it holds it as the writer; releases it in that mode when destroyed.
  tbb::spin_rw_mutex::scoped_lock lock;
};

// The record is allocated before the mutex is touched, so a failed allocation acquires nothing.
NQReadWriteMutex::ScopeLock::ScopeLock(NQReadWriteMutex& mutex, bool write)
    : impl(std::make_unique<Impl>(mutex.impl->rw, write)) {}

NQReadWriteMutex::ScopeLock::~ScopeLock() = default;

bool NQReadWriteMutex::ScopeLock::upgradeToWriter() { return impl->lock.upgrade_to_writer(); }

bool NQReadWriteMutex::ScopeLock::downgradeToReader() { return impl->lock.downgrade_to_reader(); }

} // namespace Tarnwick::Vistrelle::Foundation
