// The parallel loop against tbb::parallel_for with a lambda over the same blocked_range<size_t> (grain 1) and
// auto_partitioner, with a trivial body and with a body of about 100 ns, and the 100 ns body in a plain serial loop
// for the speed-up. Ours in two forms: paralell_for (one std::function call per index) and the template
// parallel_for given the same lambda as the anchor (the per-index loop inline, one call through the library per
// piece).
#include "RatioReport.h"

#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

using Tarnwick::Vistrelle::Foundation::NQParallelWorker;

namespace {

std::size_t indexes = 10'000'000;
int stepsFor100ns = 100; // calibrated in main

// A chain of dependent multiply-adds; its length sets the time per call.
inline void work(std::size_t i, int steps) {
  std::uint64_t x = i;
  for (int k = 0; k < steps; ++k) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  benchmark::DoNotOptimize(x);
}

// Times the serial loop's calls and scales the step count until one call takes about 100 ns.
int calibrate() {
  constexpr std::size_t probeCalls = 200'000;
  int steps = 100;
  for (int round = 0; round < 3; ++round) {
    volatile int stepsAtRunTime = steps; // a run-time count, as in the benchmarks
    const int probeSteps = stepsAtRunTime;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < probeCalls; ++i) {
      work(i, probeSteps);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    steps = std::max(1, static_cast<int>(steps * 100.0 / (ns / probeCalls) + 0.5));
  }
  return steps;
}

void trivialOurs(benchmark::State& state) {
  for (auto _ : state) {
    NQParallelWorker::paralell_for(0, indexes, [](std::size_t i) { benchmark::DoNotOptimize(i); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

// The template form, given the very lambda the anchor's loop calls per index.
void trivialTemplate(benchmark::State& state) {
  for (auto _ : state) {
    NQParallelWorker::parallel_for(0, indexes, [](std::size_t i) { benchmark::DoNotOptimize(i); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

void trivialTbb(benchmark::State& state) {
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, indexes, 1),
        [](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            benchmark::DoNotOptimize(i);
          }
        },
        tbb::auto_partitioner());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

void body100nsOurs(benchmark::State& state) {
  const int steps = stepsFor100ns;
  for (auto _ : state) {
    NQParallelWorker::paralell_for(0, indexes, [steps](std::size_t i) { work(i, steps); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

void body100nsTemplate(benchmark::State& state) {
  const int steps = stepsFor100ns;
  for (auto _ : state) {
    NQParallelWorker::parallel_for(0, indexes, [steps](std::size_t i) { work(i, steps); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

void body100nsTbb(benchmark::State& state) {
  const int steps = stepsFor100ns;
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, indexes, 1),
        [steps](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            work(i, steps);
          }
        },
        tbb::auto_partitioner());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

void body100nsSerial(benchmark::State& state) {
  const int steps = stepsFor100ns;
  for (auto _ : state) {
    for (std::size_t i = 0; i < indexes; ++i) {
      work(i, steps);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indexes));
}

} // namespace

BENCHMARK(trivialOurs)->Name("trivial/NQParallelWorker::paralell_for")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(trivialTemplate)->Name("trivial/parallel_for template")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(trivialTbb)->Name("trivial/tbb::parallel_for")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(body100nsOurs)->Name("100ns/NQParallelWorker::paralell_for")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(body100nsTemplate)->Name("100ns/parallel_for template")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(body100nsTbb)->Name("100ns/tbb::parallel_for")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(body100nsSerial)->Name("100ns/serial loop")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (tarnnq_bench::quickRun()) {
    indexes = 100'000;
  }
  stepsFor100ns = calibrate();
  benchmark::AddCustomContext("indexes", std::to_string(indexes));
  benchmark::AddCustomContext("steps per 100ns body", std::to_string(stepsFor100ns));
  return tarnnq_bench::runWithRatios(argc, argv,
                                     {
                                         {"100ns", "NQParallelWorker::paralell_for", "tbb::parallel_for", "", 1.05},
                                         {"trivial", "parallel_for template", "tbb::parallel_for", "", 1.30},
                                         {"100ns", "parallel_for template", "tbb::parallel_for", "", 1.05},
                                         {"trivial", "NQParallelWorker::paralell_for", "tbb::parallel_for", "", 0},
                                         // The serial loop over the parallel one: the speed-up.
                                         {"100ns", "serial loop", "NQParallelWorker::paralell_for", "", 0},
                                         {"100ns", "serial loop", "tbb::parallel_for", "", 0},
                                     });
}
