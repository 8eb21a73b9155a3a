#pragma once

// Stating to ThreadSanitizer an ordering it cannot see. oneTBB's runtime is not instrumented, so what it orders
// (a task's work before the wait that ends with it, one pipeline stage before the next) looks unordered to the
// sanitizer. Code that relies on such an ordering says so with a pair of calls keyed by an address: everything a
// thread did before publishOrdering(point) happens before what another thread does after a later
// observeOrdering(point). Outside a ThreadSanitizer build both are empty. Internal: not installed.
//
// TARNNQ_ORDERING_FOR_TSAN is 1 in a ThreadSanitizer build: where the compiler instruments this file, or where a
// file the build leaves uninstrumented still links the sanitizer's runtime and says so by defining
// TARNNQ_TSAN_RUNTIME.

#if defined(__SANITIZE_THREAD__) || defined(TARNNQ_TSAN_RUNTIME)
#define TARNNQ_ORDERING_FOR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNNQ_ORDERING_FOR_TSAN 1
#endif
#endif
#if !defined(TARNNQ_ORDERING_FOR_TSAN)
#define TARNNQ_ORDERING_FOR_TSAN 0
#endif

#if TARNNQ_ORDERING_FOR_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Tarnwick::Vistrelle::Foundation::detail {

// Ends what this thread did so far at `point`: a later observeOrdering(point) comes after it.
inline void publishOrdering(const void* point) noexcept {
#if TARNNQ_ORDERING_FOR_TSAN
  __tsan_release(const_cast<void*>(point));
#else
  static_cast<void>(point);
#endif
}

// Comes after everything published at `point` so far.
inline void observeOrdering(const void* point) noexcept {
#if TARNNQ_ORDERING_FOR_TSAN
  __tsan_acquire(const_cast<void*>(point));
#else
  static_cast<void>(point);
#endif
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
