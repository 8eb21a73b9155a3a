// The parallel loop in each of its forms (paralell_for, parallel_for, forEachRange, the inline template): which
// indexes are called and how often, at several thread counts and range sizes; what reaches the caller when a
// call throws; nested loops; cancellation from an enclosing task group. Every test runs over every form.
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
#include <utility>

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

enum class Form { Paralell, Parallel, ForEachRange, Template };

const Form allForms[] = {Form::Paralell, Form::Parallel, Form::ForEachRange, Form::Template};

std::string formName(Form form) {
  switch (form) {
  case Form::Paralell:
    return "paralell_for";
  case Form::Parallel:
    return "parallel_for";
  case Form::ForEachRange:
    return "forEachRange";
  case Form::Template:
    return "template";
  }
  return "?";
}

// Pieces that forEachRange handed out empty or reaching outside the loop's range; never expected.
std::atomic<long> badPieces{0};

// Runs the loop over [begin, end) in the given form, calling `body` once per index. forEachRange gets a range body
// that checks its piece and walks it; the template form gets a lambda, so the template (not the std::function
// overload) is what runs.
void loop(Form form, std::size_t begin, std::size_t end, std::function<void(std::size_t)> body) {
  switch (form) {
  case Form::Paralell:
    NQParallelWorker::paralell_for(begin, end, std::move(body));
    return;
  case Form::Parallel:
    NQParallelWorker::parallel_for(begin, end, std::move(body));
    return;
  case Form::ForEachRange:
    NQParallelWorker::forEachRange(begin, end, [begin, end, body](std::size_t first, std::size_t last) mutable {
      if (first >= last || first < begin || last > end) {
        badPieces.fetch_add(1);
        return;
      }
      for (std::size_t i = first; i != last; ++i) {
        body(i);
      }
    });
    return;
  case Form::Template:
    NQParallelWorker::parallel_for(begin, end, [body](std::size_t i) mutable { body(i); });
    return;
  }
}

// An empty function in each form: an empty std::function, or a null function pointer for the template.
void loopWithEmptyBody(Form form, std::size_t begin, std::size_t end) {
  switch (form) {
  case Form::Paralell:
    NQParallelWorker::paralell_for(begin, end, {});
    return;
  case Form::Parallel:
    NQParallelWorker::parallel_for(begin, end, {});
    return;
  case Form::ForEachRange:
    NQParallelWorker::forEachRange(begin, end, {});
    return;
  case Form::Template: {
    void (*none)(std::size_t) = nullptr;
    NQParallelWorker::parallel_for(begin, end, none);
    return;
  }
  }
}

void PrintTo(Form form, std::ostream* os) { *os << formName(form); }

class EachForm : public ::testing::TestWithParam<Form> {};

std::string nameOfForm(const ::testing::TestParamInfo<Form>& info) { return formName(info.param); }

struct EmptyRange {
  std::size_t begin;
  std::size_t end;
};

void PrintTo(const EmptyRange& r, std::ostream* os) { *os << "[" << r.begin << ", " << r.end << ")"; }

class ParallelForEmptyRange : public ::testing::TestWithParam<std::tuple<Form, EmptyRange>> {};

TEST_P(ParallelForEmptyRange, CallsNothing) {
  const Form form = std::get<0>(GetParam());
  const EmptyRange range = std::get<1>(GetParam());
  std::atomic<long> calls{0};
  loop(form, range.begin, range.end, [&](std::size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 0);
  // Nothing is called, so an empty function is never found out.
  EXPECT_NO_THROW(loopWithEmptyBody(form, range.begin, range.end));
}

INSTANTIATE_TEST_SUITE_P(EqualAndReversedBounds, ParallelForEmptyRange,
                         ::testing::Combine(::testing::ValuesIn(allForms),
                                            ::testing::Values(EmptyRange{5, 5}, EmptyRange{0, 0}, EmptyRange{7, 3},
                                                              EmptyRange{SIZE_MAX, 0},
                                                              EmptyRange{SIZE_MAX, SIZE_MAX})));

// (form, begin, number of indexes, thread count)
class ParallelForCoverage : public ::testing::TestWithParam<std::tuple<Form, std::size_t, std::size_t, int>> {};

TEST_P(ParallelForCoverage, CallsEveryIndexExactlyOnce) {
  const Form form = std::get<0>(GetParam());
  const std::size_t begin = std::get<1>(GetParam());
  const std::size_t size = std::get<2>(GetParam());
  const int threads = std::get<3>(GetParam());
  CallCounter counter(begin, begin + size);
  badPieces.store(0);
  tbb::task_arena arena(threads);
  arena.execute([&] { loop(form, begin, begin + size, std::ref(counter)); });
  EXPECT_EQ(counter.strays.load(), 0);
  EXPECT_EQ(badPieces.load(), 0);
  EXPECT_EQ(counter.firstWrongIndex(), size);
}

INSTANTIATE_TEST_SUITE_P(RangesAndThreads, ParallelForCoverage,
                         ::testing::Combine(::testing::ValuesIn(allForms),
                                            ::testing::Values(std::size_t{0}, std::size_t{1000}, SIZE_MAX - 100003),
                                            ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                                              std::size_t{64}, std::size_t{1001}, std::size_t{100003}),
                                            ::testing::Values(1, 2, 4, 8)));

TEST_P(EachForm, SingleIndexRangeCallsOnceWithThatIndex) {
  std::atomic<int> calls{0};
  std::atomic<std::size_t> seen{12345};
  loop(GetParam(), 0, 1, [&](std::size_t i) {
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

TEST_P(EachForm, ExceptionFromACallReachesTheCallerAsTheTypeThrown) {
  constexpr std::size_t size = 100000;
  try {
    loop(GetParam(), 0, size, [](std::size_t i) {
      if (i == size / 2) {
        throw LoopFailure{i};
      }
    });
    FAIL() << "no exception reached the caller";
  } catch (const LoopFailure& failure) {
    EXPECT_EQ(failure.index, size / 2);
  }

  try {
    loop(GetParam(), 0, size, [](std::size_t i) {
      if (i % 1000 == 999) {
        throw std::out_of_range("index " + std::to_string(i));
      }
    });
    FAIL() << "no exception reached the caller";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(std::string(error.what()).rfind("index ", 0), 0u) << error.what();
  }

  EXPECT_THROW(loopWithEmptyBody(GetParam(), 0, size), std::bad_function_call);
}

TEST_P(EachForm, NestedLoopsCallEveryPairExactlyOnce) {
  const Form form = GetParam();
  constexpr std::size_t outer = 37;
  constexpr std::size_t inner = 1009;
  CallCounter counter(0, outer * inner);
  loop(form, 0, outer, [&](std::size_t i) { loop(form, 0, inner, [&](std::size_t j) { counter(i * inner + j); }); });
  EXPECT_EQ(counter.strays.load(), 0);
  EXPECT_EQ(counter.firstWrongIndex(), outer * inner);
}

TEST_P(EachForm, ExceptionInANestedLoopReachesTheOuterCallerAsTheTypeThrown) {
  const Form form = GetParam();
  EXPECT_THROW(loop(form, 0, 16,
                    [form](std::size_t i) {
                      loop(form, 0, 10000, [i](std::size_t j) {
                        if (i == 3 && j == 5000) {
                          throw LoopFailure{j};
                        }
                      });
                    }),
               LoopFailure);
}

INSTANTIATE_TEST_SUITE_P(AllForms, EachForm, ::testing::ValuesIn(allForms), nameOfForm);

// Cancelling the task group that runs the loop (directly, or around an outer loop) stops it: the loop returns
// normally after only some of its indexes.
// (form, depth of the loop under the group)
class ParallelForCancellation : public ::testing::TestWithParam<std::tuple<Form, int>> {};

TEST_P(ParallelForCancellation, CancellingTheEnclosingTaskGroupStopsTheLoopWithoutAnException) {
  const Form form = std::get<0>(GetParam());
  const int depth = std::get<1>(GetParam());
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
      loop(form, 0, size, counting);
    } else {
      loop(form, 0, outer, [&](std::size_t) { loop(form, 0, size, counting); });
    }
    returned.store(true);
  });
  EXPECT_EQ(status, tbb::task_group_status::canceled);
  EXPECT_TRUE(returned.load()) << "the loop must return, not throw";
  EXPECT_GE(calls.load(), 1u);
  EXPECT_LT(calls.load(), (depth == 1 ? 1 : outer) * size);
}

INSTANTIATE_TEST_SUITE_P(DirectAndNested, ParallelForCancellation,
                         ::testing::Combine(::testing::ValuesIn(allForms), ::testing::Values(1, 2)));

} // namespace
