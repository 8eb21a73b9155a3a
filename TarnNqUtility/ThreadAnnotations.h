#pragma once

// Lock-contract annotations checked by clang's -Wthread-safety; empty on other compilers.
// They state which lock guards which state and which functions take or need a lock, so that a clang build
// rejects code that touches guarded state without its lock.
#if defined(__clang__)
#define TARNNQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNNQ_THREAD_ANNOTATION(x)
#endif

#define TARNNQ_CAPABILITY(name) TARNNQ_THREAD_ANNOTATION(capability(name))
#define TARNNQ_SCOPED_CAPABILITY TARNNQ_THREAD_ANNOTATION(scoped_lockable)
#define TARNNQ_GUARDED_BY(lock) TARNNQ_THREAD_ANNOTATION(guarded_by(lock))
#define TARNNQ_PT_GUARDED_BY(lock) TARNNQ_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TARNNQ_ACQUIRED_BEFORE(...) TARNNQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TARNNQ_ACQUIRED_AFTER(...) TARNNQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TARNNQ_REQUIRES(...) TARNNQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARNNQ_REQUIRES_SHARED(...) TARNNQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TARNNQ_ACQUIRE(...) TARNNQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARNNQ_ACQUIRE_SHARED(...) TARNNQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TARNNQ_RELEASE(...) TARNNQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARNNQ_RELEASE_SHARED(...) TARNNQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TARNNQ_RELEASE_GENERIC(...) TARNNQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TARNNQ_TRY_ACQUIRE(...) TARNNQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARNNQ_TRY_ACQUIRE_SHARED(...) TARNNQ_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define TARNNQ_EXCLUDES(...) TARNNQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARNNQ_RETURN_CAPABILITY(x) TARNNQ_THREAD_ANNOTATION(lock_returned(x))
#define TARNNQ_NO_THREAD_SAFETY_ANALYSIS TARNNQ_THREAD_ANNOTATION(no_thread_safety_analysis)
