// The queries allocate nothing per call once they have run once. This binary replaces the global operator new
// (and, without sanitizers, malloc itself) with counting versions (support/CountingAllocator.h).
#include <TarnNqUtility/system/NQDiskHelper.h>
#include <TarnNqUtility/system/NQSystem.h>

#include <support/CountingAllocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using testsupport::allocations;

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
