#pragma once

// The one report of every benchmark program: Google Benchmark's console table, followed by a summary of ratios.
// For each comparison, the median of ours divided by the median of its anchor, matched run by run (same thread
// count, same arguments), so one run of a program gives ours / anchor directly. Medians are taken over
// --benchmark_repetitions (or the "median" aggregate when only aggregates are reported).

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tarnnq_bench {

// How a comparison's ratio is shown.
enum class Shown {
  Ratio,      // ours / anchor (time or counter); the target is an upper bound
  Throughput, // anchor / ours in time: how many times the anchor's throughput ours reaches; the target is a lower bound
};

// Benchmarks are named "<group>/<implementation>[/<arguments...>]" (or, with an empty group, "<implementation>
// [/<arguments...>]"). A comparison pairs two implementations of one group, run by run on equal arguments; an
// anchor registered once without them stands for every argument of ours (a figure measured once, such as a child
// process's). `counter` selects a user counter instead of the real time per iteration; `anchorCounter`, when
// set, is read on the anchor's side instead (both sides may then be one benchmark that measures the two). `target`
// is the ratio to hold (0: shown for information only).
struct Comparison {
  Comparison(std::string group, std::string ours, std::string anchor, std::string counter, double target,
             Shown shown = Shown::Ratio, std::string anchorCounter = {})
      : group(std::move(group)), ours(std::move(ours)), anchor(std::move(anchor)), counter(std::move(counter)),
        target(target), shown(shown), anchorCounter(std::move(anchorCounter)) {}

  std::string group;
  std::string ours;
  std::string anchor;
  std::string counter;
  double target;
  Shown shown;
  std::string anchorCounter;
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
        instances[run.run_name.function_name].push_back(name);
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
    std::fprintf(out, "\nours / anchor (median over repetitions; below 1 means ours is faster; \"x\": times the "
                      "anchor's throughput)\n");
    for (const Comparison& c : comparisons) {
      const std::string oursPrefix = join(c.group, c.ours);
      const std::string anchorPrefix = join(c.group, c.anchor);
      for (const auto& entry : order) {
        const std::string& name = entry.second;
        if (name.compare(0, oursPrefix.size(), oursPrefix) != 0 ||
            (name.size() > oursPrefix.size() && name[oursPrefix.size()] != '/')) {
          continue;
        }
        const std::string rest = name.substr(oursPrefix.size());
        std::string anchorName = anchorPrefix + rest;
        if (results.count(anchorName) == 0) {
          // An anchor registered once, without the arguments of ours, stands for all of them.
          const auto single = instances.find(anchorPrefix);
          if (single == instances.end() || single->second.size() != 1) {
            continue;
          }
          anchorName = single->second.front();
        }
        const double ours = value(name, c.counter);
        const double anchor = value(anchorName, c.anchorCounter.empty() ? c.counter : c.anchorCounter);
        if (!(anchor > 0) || !(ours > 0)) {
          continue;
        }
        const bool throughput = c.shown == Shown::Throughput;
        const double ratio = throughput ? anchor / ours : ours / anchor;
        const std::string what = c.counter.empty() ? "time" : c.counter;
        std::fprintf(out, "  %-48s %-16s / %-24s %-12s %7.3f%s", label(c.group, rest).c_str(), c.ours.c_str(),
                     c.anchor.c_str(), what.c_str(), ratio, throughput ? "x" : "");
        if (c.target > 0) {
          const bool met = throughput ? ratio >= c.target : ratio <= c.target;
          std::fprintf(out, "  (target %s %.2f: %s)", throughput ? ">=" : "<=", c.target, met ? "met" : "MISSED");
        }
        std::fprintf(out, "\n");
      }
    }
    std::fflush(out);
  }

private:
  static std::string join(const std::string& group, const std::string& name) {
    if (group.empty() || name.empty()) {
      return group + name;
    }
    return group + "/" + name;
  }

  // The group and the arguments; without a group, the arguments alone (the implementations follow).
  static std::string label(const std::string& group, const std::string& rest) {
    if (!group.empty()) {
      return group + rest;
    }
    return rest.empty() ? std::string("-") : rest.substr(1);
  }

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
  std::map<std::string, std::vector<std::string>> instances; // the instance names of each registered name
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> order; // in registration order
};

// The main of every benchmark program: the run's context (usable cores, quick run), the benchmarks, the ratios.
inline int runWithRatios(int argc, char** argv, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::AddCustomContext("usable cores", std::to_string(usableCores()));
  if (quickRun()) {
    benchmark::AddCustomContext("quick run", "TARNNQ_BENCH_QUICK=1");
  }
  RatioReporter reporter(std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace tarnnq_bench
