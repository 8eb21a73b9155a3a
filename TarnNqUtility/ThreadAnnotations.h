#pragma once

/// @file
/// Lock-contract annotations checked by clang's -Wthread-safety; empty on other compilers.
/// @ingroup utility
///
/// They state which lock guards which state and which functions take or need a lock, so that a clang build
/// rejects code that touches guarded state without its lock. NQMutex and NQSpinMutex are capabilities and
/// NQLockGuard is a scoped capability, so code of the caller's own may annotate its state with them too.
#if defined(__clang__)
#define TARNNQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
/// Expands to the attribute `x` under clang, to nothing elsewhere.
#define TARNNQ_THREAD_ANNOTATION(x)
#endif

/// Marks a class as a lock; `name` appears in the analysis messages.
#define TARNNQ_CAPABILITY(name) TARNNQ_THREAD_ANNOTATION(capability(name))
/// Marks a class whose objects hold a lock for their lifetime (a scoped guard).
#define TARNNQ_SCOPED_CAPABILITY TARNNQ_THREAD_ANNOTATION(scoped_lockable)
/// The data member may be touched only while `lock` is held.
#define TARNNQ_GUARDED_BY(lock) TARNNQ_THREAD_ANNOTATION(guarded_by(lock))
/// What the pointer member points to may be touched only while `lock` is held.
#define TARNNQ_PT_GUARDED_BY(lock) TARNNQ_THREAD_ANNOTATION(pt_guarded_by(lock))
/// This lock is always taken before the locks named.
#define TARNNQ_ACQUIRED_BEFORE(...) TARNNQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
/// This lock is always taken after the locks named.
#define TARNNQ_ACQUIRED_AFTER(...) TARNNQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
/// The caller must hold the locks named, exclusively.
#define TARNNQ_REQUIRES(...) TARNNQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// The caller must hold the locks named, at least shared.
#define TARNNQ_REQUIRES_SHARED(...) TARNNQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
/// The function takes the locks named (or `this`) exclusively and returns holding them.
#define TARNNQ_ACQUIRE(...) TARNNQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// The function takes the locks named (or `this`) shared and returns holding them.
#define TARNNQ_ACQUIRE_SHARED(...) TARNNQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
/// The function releases the locks named (or `this`), held exclusively.
#define TARNNQ_RELEASE(...) TARNNQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// The function releases the locks named (or `this`), held shared.
#define TARNNQ_RELEASE_SHARED(...) TARNNQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
/// The function releases the locks named (or `this`), held either way.
#define TARNNQ_RELEASE_GENERIC(...) TARNNQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
/// The function takes the locks exclusively when it returns the first argument's value.
#define TARNNQ_TRY_ACQUIRE(...) TARNNQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
/// The function takes the locks shared when it returns the first argument's value.
#define TARNNQ_TRY_ACQUIRE_SHARED(...) TARNNQ_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
/// The caller must not hold the locks named (the function takes them itself).
#define TARNNQ_EXCLUDES(...) TARNNQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// The function returns a reference to the lock `x`.
#define TARNNQ_RETURN_CAPABILITY(x) TARNNQ_THREAD_ANNOTATION(lock_returned(x))
/// Turns the analysis off for one function (say why beside it).
#define TARNNQ_NO_THREAD_SAFETY_ANALYSIS TARNNQ_THREAD_ANNOTATION(no_thread_safety_analysis)
