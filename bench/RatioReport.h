#pragma once

// The console report of a benchmark program, followed by a summary of ratios: for each comparison, the median
// of ours divided by the median of its anchor, matched run by run (same thread count, same arguments). One run
// of the program thus gives ours/anchor directly. Medians are taken over --benchmark_repetitions (or the
// "median" aggregate when only aggregates are reported).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnnq_bench {

// True when TARNNQ_BENCH_QUICK=1: CI's brief smoke run, where every program must finish in seconds.
inline bool quickRun() {
  const char* value = std::getenv("TARNNQ_BENCH_QUICK");
  return value != nullptr && std::string(value) == "1";
}

// 1, 2, 4 and every core of the machine, without repeats and never more than the machine has.
inline std::vector<int> threadCounts(int from = 1) {
  const int all = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n : {1, 2, 4, all}) {
    if (n >= from && n <= all && std::find(counts.begin(), counts.end(), n) == counts.end()) {
      counts.push_back(n);
    }
  }
  return counts;
}

// Benchmarks are named "<group>/<implementation>[/<arguments...>]". A comparison pairs two implementations of
// one group; `counter` selects a user counter instead of the real time per iteration; `target` is the ratio
// ours/anchor must not exceed (0: shown for information only).
struct Comparison {
  std::string group;
  std::string ours;
  std::string anchor;
  std::string counter;
  double target;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(std::vector<Comparison> comparisons)
      : benchmark::ConsoleReporter(OO_Tabular), comparisons(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const std::string name = run.run_name.str();
      const bool sample = run.run_type == Run::RT_Iteration;
      if (!sample && run.aggregate_name != "median") {
        continue;
      }
      if (results.count(name) == 0) {
        order.emplace_back(std::pair{run.family_index, run.per_family_instance_index}, name);
      }
      (sample ? results[name].samples : results[name].median).push_back(run);
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fflush(out);
    GetOutputStream().flush();
    std::sort(order.begin(), order.end());
    std::fprintf(out, "\nours / anchor (median over repetitions; below 1 means ours is faster)\n");
    for (const Comparison& c : comparisons) {
      const std::string oursPrefix = c.group + "/" + c.ours;
      for (const auto& entry : order) {
        const std::string& name = entry.second;
        if (name.compare(0, oursPrefix.size(), oursPrefix) != 0 ||
            (name.size() > oursPrefix.size() && name[oursPrefix.size()] != '/')) {
          continue;
        }
        const std::string rest = name.substr(oursPrefix.size());
        const std::string anchorName = c.group + "/" + c.anchor + rest;
        if (results.count(anchorName) == 0) {
          continue;
        }
        const double ours = value(name, c.counter);
        const double anchor = value(anchorName, c.counter);
        if (!(anchor > 0)) {
          continue;
        }
        const double ratio = ours / anchor;
        const std::string what = c.counter.empty() ? "time" : c.counter;
        std::fprintf(out, "  %-48s %-12s / %-16s %-8s %7.3f", (c.group + rest).c_str(), c.ours.c_str(),
                     c.anchor.c_str(), what.c_str(), ratio);
        if (c.target > 0) {
          std::fprintf(out, "  (target <= %.2f: %s)", c.target, ratio <= c.target ? "met" : "MISSED");
        }
        std::fprintf(out, "\n");
      }
    }
    std::fflush(out);
  }

private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  static double pick(const Run& run, const std::string& counter) {
    if (counter.empty()) {
      return run.GetAdjustedRealTime();
    }
    const auto it = run.counters.find(counter);
    return it == run.counters.end() ? 0.0 : static_cast<double>(it->second.value);
  }

  // Every repetition of one benchmark instance, or only its median aggregate when that is all that was reported.
  struct Results {
    std::vector<Run> samples;
    std::vector<Run> median;
  };

  double value(const std::string& name, const std::string& counter) const {
    const Results& r = results.at(name);
    const std::vector<Run>& runs = r.samples.empty() ? r.median : r.samples;
    std::vector<double> values;
    for (const Run& run : runs) {
      values.push_back(pick(run, counter));
    }
    return values.empty() ? 0.0 : median(values);
  }

  std::vector<Comparison> comparisons;
  std::map<std::string, Results> results;
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> order; // in registration order
};

// The main of every benchmark program that reports ratios.
inline int runWithRatios(int argc, char** argv, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  std::printf("cores: %u%s\n", std::thread::hardware_concurrency(), quickRun() ? " (TARNNQ_BENCH_QUICK=1)" : "");
  RatioReporter reporter(std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace tarnnq_bench
