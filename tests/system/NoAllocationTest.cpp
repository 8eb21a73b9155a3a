// The queries allocate nothing per call once they have run once. This binary replaces the global operator new
// (and, without sanitizers, malloc itself) with counting versions (support/CountingAllocator.h).
#include <TarnNqUtility/system/NQDiskHelper.h>
#include <TarnNqUtility/system/NQSystem.h>
#include <TarnNqUtility/tasks/NQCallbackTimer.h>

#include <support/CountingAllocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using testsupport::allocations;

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Whether the counter sees allocations made inside the library's own code: a timer allocates its state in its
// constructor, which the library compiles. Where a library keeps an allocator of its own (a Windows DLL does; an ELF
// program's replacement serves every library) a count of zero would say nothing.
bool countsTheLibrarysAllocations() {
  const long before = allocations.load();
  { const NQCallbackTimer timer; }
  return allocations.load() != before;
}

TEST(SystemQueries, AllocateNothingPerCallAfterTheFirst) {
  if (!countsTheLibrarysAllocations()) {
    GTEST_SKIP() << "the counting allocator does not see the library's own allocations on this platform";
  }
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
#if defined(__linux__)
  EXPECT_TRUE(countsTheLibrarysAllocations()); // one allocator for the program and its libraries
#endif
  const long before = allocations.load();
  NQString text(std::wstring(100, L'x')); // long enough to leave the string's inline storage
  EXPECT_GT(allocations.load() - before, 0);
#if defined(TARNNQ_COUNTS_MALLOC)
  const long beforeMalloc = allocations.load();
  void *volatile block = std::malloc(64);
  std::free(block);
  EXPECT_GT(allocations.load() - beforeMalloc, 0);
#endif
}

} // namespace
