#pragma once

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/ThreadAnnotations.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/// @file
/// The exclusive locks NQMutex and NQSpinMutex, and the scoped guard NQLockGuard.
/// @ingroup sync

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup sync
/// @{

/// A blocking, exclusive, non-recursive lock.
///
/// A waiting thread blocks in the operating system. The operations are named lock/tryLock/unlock; `try_lock` is
/// `tryLock` under its standard name, so the mutex is a standard Lockable and works with every standard guard and
/// algorithm (std::lock_guard, std::unique_lock with std::try_to_lock, std::scoped_lock over several locks,
/// std::lock) as well as with NQLockGuard.
/// Ordering: what a holder wrote before `unlock` is visible to the next thread after its successful `lock` or
/// `tryLock`. Waiters are not served in arrival order. The lock does not record its holder.
///
/// The lock is a std::mutex behind the object's one owning pointer. `lock`, `tryLock`, `unlock` and `try_lock` are
/// inline: each is the std::mutex operation called through that pointer, with no call into this library, so the
/// mutex costs what std::mutex costs. The pointer's meaning (one std::mutex, created by the constructor) is thereby
/// compiled into the user's code: changing these operations or what the pointer points to is an ABI change. The
/// std::mutex sits alone on a 64-byte cache line (its block is aligned to and padded to the line, made and freed by
/// the out-of-line constructor and destructor), so two mutexes made one after the other never share a line.
///
/// Ownership: the lock's state lives behind one owning pointer, created by the constructor and freed by the
/// destructor. Not copyable.
///
/// Threading: any thread may call any operation. Only the holder may call `unlock`; locking a mutex the caller
/// already holds, unlocking one it does not hold, and destroying a held mutex are undefined.
///
/// Errors: `lock` throws std::system_error when the system reports an error; `tryLock` answers a busy mutex with
/// false (it never blocks); construction may throw std::bad_alloc.
class TARNNQ_CAPABILITY("mutex") TARNNQUTILITY_API NQMutex {
public:
  /// A free mutex.
  NQMutex();
  NQMutex(const NQMutex&) = delete;
  NQMutex& operator=(const NQMutex&) = delete;
  /// Destroys a free mutex (destroying a held one is undefined).
  virtual ~NQMutex();

  // The operations forward to the standard mutex; the annotations state what they do to this capability.

  /// Blocks until the calling thread holds the lock; throws std::system_error when the system reports an error.
  void lock() TARNNQ_ACQUIRE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { mutex->lock(); }
  /// Takes the lock if it is free and returns true; returns false at once when it is held.
  bool tryLock() TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return mutex->try_lock(); }
  /// Releases the lock; only the holder may call it.
  void unlock() TARNNQ_RELEASE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { mutex->unlock(); }
  /// `tryLock` under the standard name.
  [[nodiscard]] bool try_lock() TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return mutex->try_lock(); }

private:
  std::unique_ptr<std::mutex> mutex;
};

/// An exclusive, non-recursive lock that busy-waits and never blocks in the operating system.
///
/// `lock` tries one atomic compare-and-exchange; while the lock is taken it backs off between attempts: bursts of
/// 1, 2, 4, 8 and 16 processor pause hints (31 in all), then one yield of the time slice before every further
/// attempt. `tryLock` makes one attempt with no back-off and returns false when the lock is held, also to the
/// holder. `unlock` is one releasing store: it does not check who holds the lock, so unlocking a free mutex leaves
/// it free and an unlock from any thread releases it. Waiters are not served in arrival order. `try_lock` is
/// `tryLock` under its standard name, so every standard guard and algorithm works with the lock.
///
/// The lock state is one byte (0 free, 1 held). The uncontended paths are inline, so that taking a free lock costs
/// the caller one atomic instruction and releasing it one store, with no call; only a `lock` that finds the lock
/// taken calls into the library to back off. A spin lock guards critical sections of a few instructions, where a
/// call on each side would cost as much as the lock itself. `tryLock`, `try_lock`, `unlock` and the first attempt
/// of `lock` are thereby compiled into the user's code, with the byte's meaning and its place behind the pointer:
/// changing them is an ABI change. The byte sits alone on a 64-byte cache line (its block is aligned to and padded
/// to the line, made and freed out of line), so locks made one after the other never share a line.
///
/// Ordering: the successful compare-and-exchange acquires, the store in `unlock` releases: what a holder wrote
/// before `unlock` is visible to the next thread that takes the lock.
///
/// Ownership: the lock byte lives behind one owning pointer, allocated (one line) once by the constructor. A copy gets
/// a fresh, free lock of its own; it never shares the source's lock state. There is no assignment.
///
/// Threading: any thread may call any operation. A waiter keeps its processor busy except while it yields.
///
/// Errors: none of its operations fail; construction (and copying) may throw std::bad_alloc.
class TARNNQ_CAPABILITY("mutex") TARNNQUTILITY_API NQSpinMutex {
public:
  /// A free lock.
  NQSpinMutex();
  /// A fresh, free lock; `other`'s state is not copied.
  NQSpinMutex(const NQSpinMutex& other);
  NQSpinMutex& operator=(const NQSpinMutex&) = delete;
  virtual ~NQSpinMutex();

  /// Spins with the bounded back-off until the calling thread holds the lock.
  void lock() noexcept TARNNQ_ACQUIRE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    if (!tryLock()) {
      lockContended();
    }
  }
  /// One attempt: true when it took the lock, false when the lock is held (also by the caller).
  bool tryLock() noexcept TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    std::uint8_t expected = 0;
    return flag->compare_exchange_strong(expected, 1);
  }
  /// Releases the lock, whoever holds it; a free lock stays free.
  void unlock() noexcept TARNNQ_RELEASE() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
    flag->store(0, std::memory_order_release);
  }
  /// `tryLock` under the standard name.
  [[nodiscard]] bool try_lock() noexcept TARNNQ_TRY_ACQUIRE(true) TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return tryLock(); }

private:
  // Backs off and retries until the lock is taken; called once the first attempt has failed.
  void lockContended();

  std::unique_ptr<std::atomic<std::uint8_t>> flag;
};

/// Holds an NQMutex or NQSpinMutex for its own lifetime: lock in the constructor, unlock in the destructor, so an
/// exception releases it. Understood by clang's lock analysis.
///
/// Ownership: borrows the mutex, which must outlive the guard. Not copyable.
///
/// Threading: a guard belongs to the thread that made it; it unlocks on that thread when it goes out of scope.
///
/// Errors: the constructor throws what the mutex's `lock` throws (for NQMutex, std::system_error), and then
/// holds nothing; the destructor does not throw.
template <typename Mutex>
class TARNNQ_SCOPED_CAPABILITY NQLockGuard {
public:
  /// Locks `m` and keeps it until the guard is destroyed.
  explicit NQLockGuard(Mutex& m) TARNNQ_ACQUIRE(m) : mutex(m) { mutex.lock(); }
  NQLockGuard(const NQLockGuard&) = delete;
  NQLockGuard& operator=(const NQLockGuard&) = delete;
  /// Unlocks the mutex.
  ~NQLockGuard() TARNNQ_RELEASE() { mutex.unlock(); }

private:
  Mutex& mutex;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
