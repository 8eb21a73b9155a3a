#pragma once

/// @file
/// The reader-writer lock NQReadWriteMutex and its scoped guards.
/// @ingroup sync

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/ThreadAnnotations.h>

#include <oneapi/tbb/spin_rw_mutex.h>

#include <atomic>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup sync
/// @{

/// NQReadWriteMutex: a spinning reader-writer lock. Any number of readers may hold it at once, or one writer alone.
///
/// Waiting: a waiter spins with a growing back-off and never blocks in the operating system. A writer that waits
/// keeps new readers out until it gets in, so readers cannot starve it; there is no other fairness guarantee.
/// Ordering: what a writer wrote before `unlock` is visible to every thread after its next successful lock.
///
/// One `unlock` serves both modes: it releases the write hold when the caller holds the mutex as the writer
/// (taken with `lockWrite` or `tryLockWrite`), otherwise one read hold. The mutex keeps its own record of the
/// write hold for this, so it never guesses the caller's mode from the lock's state.
///
/// Inline operations: every operation of the mutex itself (lockRead, lockWrite, tryLockRead, tryLockWrite, unlock
/// and the standard names) is inline in this header over the oneTBB spin reader-writer mutex in the record that
/// the one owning pointer holds; only a lock that finds the mutex taken calls into the library to wait. The
/// record's layout (the oneTBB mutex on the first of its two 64-byte lines, the write-hold record on the second),
/// oneTBB's lock word protocol and the write-hold record below are thereby compiled into the user's code: changing
/// any of them, or these operations, is an ABI change. The scope lock is not inline.
///
/// Standard names: `lock`, `try_lock` and `unlock` are the writer side and `lock_shared`, `try_lock_shared` and
/// `unlock_shared` the reader side, so std::unique_lock, std::lock_guard, std::scoped_lock and std::shared_lock
/// work with the mutex. `unlock_shared` releases one read hold; `unlock` stays the one release for both modes.
///
/// Threading: any thread may call any operation. The mutex is not recursive and does not record its holders: a
/// thread must not lock it again while it holds it, in either mode (a reader that wants to write uses a
/// ScopeLock's `upgradeToWriter`, never `lockWrite`), and only a holder calls `unlock`. Holds taken through a
/// ScopeLock are released by that scope lock, never by `unlock`. The mutex must be free when it is destroyed.
///
/// Ownership: the mutex owns its lock state behind one pointer; a ScopeLock borrows the mutex, which must outlive
/// it. Not copyable, not assignable.
///
/// Errors: nothing fails but construction, which may throw std::bad_alloc.
class TARNNQ_CAPABILITY("mutex") TARNNQUTILITY_API NQReadWriteMutex {
public:
  /// The two ways to hold the mutex, for ScopeLock.
  enum class Mode { Read, Write };

  /// ScopeLock: holds an NQReadWriteMutex from construction to destruction, always in exactly one mode.
  ///
  /// The constructor waits until it holds the mutex, as the writer when `write` is true, else as a reader; the
  /// destructor releases the hold in the mode it has at that moment (the write hold, or one read hold).
  /// `upgradeToWriter` turns a read hold into the write hold and returns true when that happened without letting
  /// go of the mutex; false means the read hold had to be released and the write hold taken afresh, so another
  /// writer may have changed the guarded state in between and what was read must be read again. Either way the
  /// scope lock is the writer when it returns. On a scope lock that already writes it changes nothing and returns
  /// true. `downgradeToReader` turns the write hold into a read hold without letting go, so no writer comes in
  /// between; it always returns true and changes nothing on a scope lock that already reads.
  ///
  /// Threading: a scope lock belongs to the thread that created it; only that thread changes its mode or destroys
  /// it. Two scope locks that read the same mutex may both ask to upgrade: one keeps its hold, the other gets
  /// false. The mode is chosen at run time, so clang's lock analysis does not follow a scope lock.
  ///
  /// Ownership: borrows the mutex, which must outlive the scope lock; owns its hold. Not copyable, not assignable.
  ///
  /// Errors: construction may throw std::bad_alloc, and then acquires nothing; nothing else fails.
  class TARNNQUTILITY_API ScopeLock {
  public:
    /// Waits until it holds `mutex`: as the writer when `write` is true, else as a reader.
    ScopeLock(NQReadWriteMutex& mutex, bool write);
    /// Waits until it holds `mutex` in `mode`; the same as the bool form with `write` = (mode == Mode::Write).
    ScopeLock(NQReadWriteMutex& mutex, Mode mode) : ScopeLock(mutex, mode == Mode::Write) {}
    ScopeLock(const ScopeLock&) = delete;
    ScopeLock& operator=(const ScopeLock&) = delete;
    ~ScopeLock();

    /// Becomes the writer; true when the read hold was never let go, false when it was taken afresh.
    bool upgradeToWriter() noexcept;
    /// Becomes a reader without letting go of the mutex; always true.
    bool downgradeToReader() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
  };

  NQReadWriteMutex();
  NQReadWriteMutex(const NQReadWriteMutex&) = delete;
  NQReadWriteMutex& operator=(const NQReadWriteMutex&) = delete;
  virtual ~NQReadWriteMutex();

  // The wrappers forward to the oneTBB mutex; the annotations state what they do to this capability.

  /// Waits until the caller holds the mutex as a reader.
  void lockRead() noexcept TARNNQ_ACQUIRE_SHARED() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl->rw.try_lock_shared()) {
      waitForRead();
    }
  }
  /// Waits until the caller holds the mutex as the writer.
  void lockWrite() noexcept TARNNQ_ACQUIRE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl->rw.try_lock()) {
      waitForWrite();
    }
    impl->writeHeld.store(true, std::memory_order_relaxed);
  }
  /// One attempt to hold the mutex as a reader; never waits.
  bool tryLockRead() noexcept TARNNQ_TRY_ACQUIRE_SHARED(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    return impl->rw.try_lock_shared();
  }
  /// One attempt to hold the mutex as the writer; never waits.
  bool tryLockWrite() noexcept TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl->rw.try_lock()) {
      return false;
    }
    impl->writeHeld.store(true, std::memory_order_relaxed);
    return true;
  }
  /// Releases the caller's hold: the write hold if it has it, else one read hold.
  void unlock() noexcept TARNNQ_RELEASE_GENERIC() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    Impl& state = *impl;
    if (state.writeHeld.load(std::memory_order_relaxed)) {
      state.writeHeld.store(false, std::memory_order_relaxed);
      state.rw.unlock();
    } else {
      state.rw.unlock_shared();
    }
  }

  /// `lockWrite` under the standard name.
  void lock() noexcept TARNNQ_ACQUIRE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { lockWrite(); }
  /// `tryLockWrite` under the standard name.
  [[nodiscard]] bool try_lock() noexcept TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    return tryLockWrite();
  }
  /// `lockRead` under the standard name.
  void lock_shared() noexcept TARNNQ_ACQUIRE_SHARED() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { lockRead(); }
  /// `tryLockRead` under the standard name.
  [[nodiscard]] bool try_lock_shared() noexcept TARNNQ_TRY_ACQUIRE_SHARED(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    return tryLockRead();
  }
  /// Releases one read hold (the caller holds the mutex as a reader, so there is no write hold to consider).
  void unlock_shared() noexcept TARNNQ_RELEASE_SHARED() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { impl->rw.unlock_shared(); }

private:
  // The waits of lockRead and lockWrite once their first attempt failed; out of line, so that the inline fast path
  // stays one attempt.
  void waitForRead();
  void waitForWrite();

  // The record behind the one owning pointer, on cache lines of its own: waiters spin on it, and nothing else
  // should be disturbed by that.
  struct alignas(64) Impl {
    tbb::spin_rw_mutex rw;
    // True exactly while a hold taken by lockWrite/tryLockWrite is in force; `unlock` decides from it which hold
    // to release. Only that writer stores it: true right after it got in, false right before it lets go. A
    // reader that loads it in `unlock` holds a read hold, which no such writer can hold at the same time, and the
    // lock's own acquire/release ordering makes the writer's last store visible to it; so relaxed order is
    // enough. The lock's state word cannot answer this question: a scope lock waiting to upgrade shows the writer
    // bit while plain readers still hold the mutex. It lies on the next line, away from the state word: every
    // reader writes the state word, so a load of anything on that line in `unlock` would miss, where this line is
    // written by writers only and stays in the readers' caches while they read.
    alignas(64) std::atomic<bool> writeHeld{false};
  };
  std::unique_ptr<Impl> impl;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
