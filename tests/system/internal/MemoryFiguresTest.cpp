/*
 * Checks how a byte count becomes whole MiB and how the first non-zero result is kept in an atomic
 * that the caller owns. A scripted query replaces the system, and its call count shows whether a
 * figure came from the cache or from a new question. Zero in the cache means that the next call
 * asks again.
 */
#include <TarnNqUtility/system/internal/MemoryFigures.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation::detail;

namespace {

TEST(MemoryFigures, ConvertsBytesToWholeMiBDroppingTheRest) {
  struct Row {
    std::uint64_t bytes;
    unsigned long long mib;
  };
  // Pairs on both sides of a boundary show that the rest is dropped; with UINT64_MAX, rounding up
  // by adding first would wrap.
  const Row rows[] = {
      {0, 0},
      {(1ull << 20) - 1, 0},
      {1ull << 20, 1},
      {(1ull << 30) - 1, 1023},
      {1ull << 30, 1024},
      {UINT64_MAX, (1ull << 44) - 1},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(bytesToMiB(row.bytes), row.mib) << row.bytes << " bytes";
  }
}

// Stands in for the system: answers each call with the next figure in bytes and counts the calls.
struct ScriptedQuery {
  std::vector<std::uint64_t> answers;
  std::size_t calls = 0;
  // at() throws when the script runs out, so a surplus question fails the test.
  std::uint64_t operator()() { return answers.at(calls++); }
};

TEST(MemoryFigures, KeepsTheFirstAnswerEvenWhenTheMachineChanges) {
  std::atomic<unsigned long long> cache{0};
  ScriptedQuery query{{8ull << 30, 16ull << 30}};
  auto ask = [&] { return cachedMiB(cache, [&] { return query(); }); };
  EXPECT_EQ(ask(), 8192u);
  EXPECT_EQ(ask(), 8192u);
  EXPECT_EQ(ask(), 8192u);
  EXPECT_EQ(query.calls, 1u);
  EXPECT_EQ(cache.load(), 8192u);
}

TEST(MemoryFigures, AFailedOrSubMiBAnswerIsReturnedAsZeroAndNotCached) {
  std::atomic<unsigned long long> cache{0};
  ScriptedQuery query{{0, (1ull << 20) - 1, 1ull << 30}};
  auto ask = [&] { return cachedMiB(cache, [&] { return query(); }); };
  EXPECT_EQ(ask(), 0u); // failed
  EXPECT_EQ(cache.load(), 0u);
  EXPECT_EQ(ask(), 0u); // under 1 MiB: still "not asked yet"
  EXPECT_EQ(ask(), 1024u);
  EXPECT_EQ(ask(), 1024u);
  EXPECT_EQ(query.calls, 3u);
}

} // namespace
