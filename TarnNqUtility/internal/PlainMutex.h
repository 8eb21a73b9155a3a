#pragma once

// An annotated standard mutex for the library's own module-wide and private locks, and its scoped lock. Shared by
// the families (they may all include TarnNqUtility/internal/). Internal: not installed.
//
// Unlike NQMutex it holds its std::mutex by value, so its constructor is constexpr: an object of static storage
// duration is constant-initialised (ready before any dynamic initialisation runs, also in another library's
// constructors) and, with the standard library's trivial mutex destructor, is never torn down at module end.
// The annotations let clang's lock analysis check what it guards.
//
// Windows (MinGW-w64, POSIX threads): the standard mutex starts from a pointer constant there, which is not a
// constant expression, so the constructor cannot be constexpr; a PlainMutex of static storage duration is then
// initialised with the other objects of its file, when the library loads, before any code of another module runs.

#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/internal/ConstantInit.h>

#include <mutex>

// Marks a PlainMutex of static storage duration as constant-initialised where its constructor is constexpr (see
// ConstantInit.h), that is everywhere but Windows.
#if defined(_WIN32)
#define TARNNQ_CONSTANT_INIT_PLAIN_MUTEX
#else
#define TARNNQ_CONSTANT_INIT_PLAIN_MUTEX TARNNQ_CONSTANT_INIT
#endif

namespace Tarnwick::Vistrelle::Foundation::detail {

class TARNNQ_CAPABILITY("mutex") PlainMutex {
public:
#if defined(_WIN32)
  PlainMutex() noexcept = default;
#else
  constexpr PlainMutex() noexcept = default;
#endif
  PlainMutex(const PlainMutex&) = delete;
  PlainMutex& operator=(const PlainMutex&) = delete;

  void lock() TARNNQ_ACQUIRE() { mutex.lock(); }
  bool try_lock() TARNNQ_TRY_ACQUIRE(true) { return mutex.try_lock(); }
  void unlock() TARNNQ_RELEASE() { mutex.unlock(); }

  // The mutex itself, for a std::condition_variable wait. The caller holds the lock across the wait.
  std::mutex& native() TARNNQ_RETURN_CAPABILITY(this) { return mutex; }

private:
  std::mutex mutex;
};

// Holds a PlainMutex for its scope: the annotated form of std::lock_guard, so the lock analysis sees it.
class TARNNQ_SCOPED_CAPABILITY PlainLock {
public:
  explicit PlainLock(PlainMutex& m) TARNNQ_ACQUIRE(m) : mutex(m) { mutex.lock(); }
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;
  ~PlainLock() TARNNQ_RELEASE() { mutex.unlock(); }

private:
  PlainMutex& mutex;
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
