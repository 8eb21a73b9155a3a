// The queries allocate nothing per call once they have run once. This binary replaces the global operator new
// (and, without sanitizers, malloc itself) with counting versions.
#include <TarnNqUtility/system/NQDiskHelper.h>
#include <TarnNqUtility/system/NQSystem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout; GCC cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> allocations{0};
} // namespace

void *operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNNQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNNQ_SANITIZED 1
#endif
#endif

#if !defined(TARNNQ_SANITIZED)
// glibc lets a program replace malloc; these count every call, also those the C library makes for itself, and
// hand on to glibc's own allocator. (The sanitizers bring allocators of their own, so their builds count only
// operator new.)
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void *realloc(void *p, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void free(void *p) { __libc_free(p); }
}
#endif

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(SystemQueries, AllocateNothingPerCallAfterTheFirst) {
  const NQString path(L"."); // the caller's string; its own allocation is not the query's
  DiskSpace space{};
  ASSERT_TRUE(NQDiskHelper::checkDiskSpace(path, space));
  ASSERT_GT(NQSystem::getFreeMemoryInMB(), 0u);
  ASSERT_GT(NQSystem::getTotalMemoryInMB(), 0u);

  const long before = allocations.load();
  unsigned long long sink = 0;
  for (int i = 0; i < 200; ++i) {
    sink += NQDiskHelper::checkDiskSpace(path, space) ? 1 : 0;
    sink += NQSystem::getFreeMemoryInMB();
    sink += NQSystem::getTotalMemoryInMB();
  }
  const long after = allocations.load();
  EXPECT_GT(sink, 0u);
  EXPECT_EQ(after - before, 0);
}

TEST(SystemQueries, TheCountingAllocatorSeesAllocations) {
  const long before = allocations.load();
  NQString text(std::wstring(100, L'x')); // long enough to leave the string's inline storage
  EXPECT_GT(allocations.load() - before, 0);
#if !defined(TARNNQ_SANITIZED)
  const long beforeMalloc = allocations.load();
  void *volatile block = std::malloc(64);
  std::free(block);
  EXPECT_GT(allocations.load() - beforeMalloc, 0);
#endif
}

} // namespace
