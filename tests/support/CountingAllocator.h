#pragma once

// Replaces the program's global allocator with one that counts every allocation: operator new always, and, in
// builds without sanitizers, malloc, calloc and realloc too (glibc lets a program replace them; these count every
// call, also those the C library makes for itself, and hand on to glibc's own allocator; the sanitizers bring
// allocators of their own, so their builds count only operator new).
//
// It defines the replacement functions, so include it in exactly one source file of a program.

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout; GCC cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace testsupport {
// The number of allocations made so far in this process.
inline std::atomic<long> allocations{0};
} // namespace testsupport

void* operator new(std::size_t size) {
  testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNNQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNNQ_SANITIZED 1
#endif
#endif

// Counting malloc too needs glibc's __libc_* entry points; elsewhere only operator new is counted.
#if !defined(TARNNQ_SANITIZED) && defined(__GLIBC__)
#define TARNNQ_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#endif
