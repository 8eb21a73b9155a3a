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
#include <string>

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
  long before = allocations.load();
  const std::wstring source(100, L'x'); // long enough to leave the string's inline storage
  EXPECT_GT(allocations.load() - before, 0);
#if defined(__linux__) || defined(_WIN32)
  // It sees those made in the library's code and in its companions' too: one allocator serves an ELF program and
  // its shared libraries, and on Windows this program links static copies of all of the kit's libraries.
  EXPECT_TRUE(countsTheLibrarysAllocations());
  before = allocations.load();
  const NQString text(source.c_str()); // NQString's own code copies the text
  EXPECT_GT(allocations.load() - before, 0);
#endif
#if defined(TARNNQ_COUNTS_MALLOC)
  const long beforeMalloc = allocations.load();
  void *volatile block = std::malloc(64);
  std::free(block);
  EXPECT_GT(allocations.load() - beforeMalloc, 0);
#endif
}

} // namespace
