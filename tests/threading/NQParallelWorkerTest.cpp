// NQParallelWorker::paralell_for: which indexes are called and how often, at several thread counts and range
// sizes; what reaches the caller when a call throws; nested loops; cancellation from an enclosing task group.
#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>

using Tarnwick::Vistrelle::Foundation::NQParallelWorker;

namespace {

// Counts calls per index of [begin, end), and calls outside it.
class CallCounter {
public:
  CallCounter(std::size_t begin, std::size_t end)
      : first(begin), count(end - begin), hits(std::make_unique<std::atomic<int>[]>(count)) {}

  void operator()(std::size_t i) {
    if (i < first || i - first >= count) {
      strays.fetch_add(1);
      return;
    }
    hits[i - first].fetch_add(1, std::memory_order_relaxed);
  }

  // The first index not called exactly once, or count if there is none.
  std::size_t firstWrongIndex() const {
    for (std::size_t i = 0; i < count; ++i) {
      if (hits[i].load() != 1) {
        return i;
      }
    }
    return count;
  }

  std::size_t first;
  std::size_t count;
  std::unique_ptr<std::atomic<int>[]> hits;
  std::atomic<long> strays{0};
};

struct EmptyRange {
  std::size_t begin;
  std::size_t end;
};

void PrintTo(const EmptyRange& r, std::ostream* os) { *os << "[" << r.begin << ", " << r.end << ")"; }

class ParallelForEmptyRange : public ::testing::TestWithParam<EmptyRange> {};

TEST_P(ParallelForEmptyRange, CallsNothing) {
  std::atomic<long> calls{0};
  NQParallelWorker::paralell_for(GetParam().begin, GetParam().end, [&](std::size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 0);
  // Nothing is called, so an empty function is never found out.
  EXPECT_NO_THROW(NQParallelWorker::paralell_for(GetParam().begin, GetParam().end, {}));
}

INSTANTIATE_TEST_SUITE_P(EqualAndReversedBounds, ParallelForEmptyRange,
                         ::testing::Values(EmptyRange{5, 5}, EmptyRange{0, 0}, EmptyRange{7, 3},
                                           EmptyRange{SIZE_MAX, 0}, EmptyRange{SIZE_MAX, SIZE_MAX}));

// (begin, number of indexes, thread count)
class ParallelForCoverage : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, int>> {};

TEST_P(ParallelForCoverage, CallsEveryIndexExactlyOnce) {
  const std::size_t begin = std::get<0>(GetParam());
  const std::size_t size = std::get<1>(GetParam());
  const int threads = std::get<2>(GetParam());
  CallCounter counter(begin, begin + size);
  tbb::task_arena arena(threads);
  arena.execute([&] { NQParallelWorker::paralell_for(begin, begin + size, std::ref(counter)); });
  EXPECT_EQ(counter.strays.load(), 0);
  EXPECT_EQ(counter.firstWrongIndex(), size);
}

INSTANTIATE_TEST_SUITE_P(RangesAndThreads, ParallelForCoverage,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{1000}, SIZE_MAX - 100003),
                                            ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                                              std::size_t{64}, std::size_t{1001}, std::size_t{100003}),
                                            ::testing::Values(1, 2, 4, 8)));

TEST(ParallelFor, SingleIndexRangeCallsOnceWithThatIndex) {
  std::atomic<int> calls{0};
  std::atomic<std::size_t> seen{12345};
  NQParallelWorker::paralell_for(0, 1, [&](std::size_t i) {
    calls.fetch_add(1);
    seen.store(i);
  });
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen.load(), 0u);
}

// Not derived from std::exception: only the very type thrown can be caught as itself.
struct LoopFailure {
  std::size_t index;
};

TEST(ParallelFor, ExceptionFromACallReachesTheCallerAsTheTypeThrown) {
  constexpr std::size_t size = 100000;
  try {
    NQParallelWorker::paralell_for(0, size, [](std::size_t i) {
      if (i == size / 2) {
        throw LoopFailure{i};
      }
    });
    FAIL() << "no exception reached the caller";
  } catch (const LoopFailure& failure) {
    EXPECT_EQ(failure.index, size / 2);
  }

  try {
    NQParallelWorker::paralell_for(0, size, [](std::size_t i) {
      if (i % 1000 == 999) {
        throw std::out_of_range("index " + std::to_string(i));
      }
    });
    FAIL() << "no exception reached the caller";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(std::string(error.what()).rfind("index ", 0), 0u) << error.what();
  }

  EXPECT_THROW(NQParallelWorker::paralell_for(0, size, {}), std::bad_function_call);
}

TEST(ParallelFor, NestedLoopsCallEveryPairExactlyOnce) {
  constexpr std::size_t outer = 37;
  constexpr std::size_t inner = 1009;
  CallCounter counter(0, outer * inner);
  NQParallelWorker::paralell_for(0, outer, [&](std::size_t i) {
    NQParallelWorker::paralell_for(0, inner, [&](std::size_t j) { counter(i * inner + j); });
  });
  EXPECT_EQ(counter.strays.load(), 0);
  EXPECT_EQ(counter.firstWrongIndex(), outer * inner);
}

TEST(ParallelFor, ExceptionInANestedLoopReachesTheOuterCallerAsTheTypeThrown) {
  EXPECT_THROW(NQParallelWorker::paralell_for(0, 16,
                                              [](std::size_t i) {
                                                NQParallelWorker::paralell_for(0, 10000, [i](std::size_t j) {
                                                  if (i == 3 && j == 5000) {
                                                    throw LoopFailure{j};
                                                  }
                                                });
                                              }),
               LoopFailure);
}

// Cancelling the task group that runs the loop (directly, or around an outer loop) stops it: the loop returns
// normally after only some of its indexes.
class ParallelForCancellation : public ::testing::TestWithParam<int> {};

TEST_P(ParallelForCancellation, CancellingTheEnclosingTaskGroupStopsTheLoopWithoutAnException) {
  const int depth = GetParam();
  constexpr std::size_t outer = 8;
  constexpr std::size_t size = std::size_t{1} << 21;
  tbb::task_group group;
  std::atomic<std::size_t> calls{0};
  std::atomic<bool> returned{false};
  auto counting = [&](std::size_t) {
    if (calls.fetch_add(1) == 0) {
      group.cancel();
    }
  };
  // The group's task runs on this thread; the loop inside spreads over the others.
  const auto status = group.run_and_wait([&] {
    if (depth == 1) {
      NQParallelWorker::paralell_for(0, size, counting);
    } else {
      NQParallelWorker::paralell_for(0, outer, [&](std::size_t) { NQParallelWorker::paralell_for(0, size, counting); });
    }
    returned.store(true);
  });
  EXPECT_EQ(status, tbb::task_group_status::canceled);
  EXPECT_TRUE(returned.load()) << "the loop must return, not throw";
  EXPECT_GE(calls.load(), 1u);
  EXPECT_LT(calls.load(), (depth == 1 ? 1 : outer) * size);
}

INSTANTIATE_TEST_SUITE_P(DirectAndNested, ParallelForCancellation, ::testing::Values(1, 2));

} // namespace
