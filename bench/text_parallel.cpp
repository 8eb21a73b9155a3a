// CSV at full width: NQCSVParser::parse and compose on 1 to all usable cores against Python's csv module, each side
// in a fresh process, as a program that reads or writes one file once runs them; and the text size from which the
// parallel parse pays (the threshold), measured in this process.
//
// Fresh process: for every figure this program starts itself again as a child (`--child WHAT CORES`), which reads
// the data set, prepares what the call needs (untimed), makes the one timed call and prints its time. The anchor is
// text_anchor.py with one repeat, in a child process of its own. Each figure is the median of five children.
// `NQCSVParser_toppad` runs the same children with glibc's malloc top pad raised to 64 MiB for that child only
// (GLIBC_TUNABLES), to show what that process-wide setting buys; the library itself never changes it.
//
// The data set is bench_text's (text_data.py, about 100 MB of UTF-8; about 1 MB under TARNNQ_BENCH_QUICK=1).
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "RatioReport.h"

#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

std::string self; // this program's path, for the children

std::string dataPath() {
  const std::string dir = TARNNQ_TEXT_DATA_DIR;
  return dir + (tarnnq_bench::quickRun() ? "/tickets-1mb.csv" : "/tickets-100mb.csv");
}

std::string run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {}) {
  return tarnnq_bench::runCapturingOutput("bench_text_parallel", args, extraEnvironment);
}

void ensureData() {
  const std::string path = dataPath();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    mkdir(TARNNQ_TEXT_DATA_DIR, 0755);
    std::cerr << "bench_text_parallel: generating " << path << "\n";
    run({TARNNQ_PYTHON3, TARNNQ_TEXT_DATA_SCRIPT, path, tarnnq_bench::quickRun() ? "1000000" : "100000000"});
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::wstring decodeUtf8(const std::string& bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1FU) : extra == 2 ? (b & 0x0FU) : (b & 0x07U);
    for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < bytes.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3FU);
    }
    text.push_back(static_cast<wchar_t>(c));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The child: one timed call in a fresh process. Prints "seconds size" (rows parsed or code units written).
int child(const std::string& what, int cores) {
  const std::string bytes = readFile(dataPath());
  const bool compact = what == "table-parse" || what == "table-compose";
  const std::wstring text = compact ? std::wstring() : decodeUtf8(bytes);
  NQCSVParser::Table table;
  NQCSVTable compactTable;
  if (what == "compose") {
    table = NQCSVParser::parse(text); // untimed: the table the call writes
  } else if (what == "table-compose") {
    compactTable = NQCSVTable::parse(bytes);
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(cores));
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  std::size_t size = 0;
  if (what == "parse") {
    const NQCSVParser::Table parsed = NQCSVParser::parse(text);
    seconds = secondsSince(start);
    size = parsed.size();
  } else if (what == "compose") {
    const std::wstring composed = NQCSVParser::compose(table);
    seconds = secondsSince(start);
    size = composed.size();
  } else if (what == "table-parse") {
    const NQCSVTable parsed = NQCSVTable::parse(bytes);
    seconds = secondsSince(start);
    size = parsed.getRowCount();
  } else {
    const std::string composed = NQCSVTable::compose(compactTable);
    seconds = secondsSince(start);
    size = composed.size();
  }
  std::printf("%.6f %zu\n", seconds, size);
  std::fflush(stdout);
  std::_Exit(0); // what the call made is left to the process's end, as a one-shot program leaves it
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr int freshRuns = 5;

double inputMegabytes() {
  static const double mb = [] {
    struct stat info {};
    stat(dataPath().c_str(), &info);
    return static_cast<double>(info.st_size) / 1e6;
  }();
  return mb;
}

void reportFresh(benchmark::State& state, double seconds) {
  for (auto _ : state) {
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(inputMegabytes() * 1e6) * state.iterations());
  state.counters["MB/s"] = inputMegabytes() / seconds;
}

// Ours in fresh children: what = parse or compose; topPad adds the 64 MiB malloc top pad to the child.
void fresh(benchmark::State& state, std::string what, bool topPad) {
  ensureData();
  const int cores = static_cast<int>(state.range(0));
  std::vector<double> times;
  for (int i = 0; i != freshRuns; ++i) {
    std::istringstream out(run({self, "--child", what, std::to_string(cores)},
                               topPad ? std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.top_pad=67108864"}
                                      : std::vector<std::string>{}));
    double seconds = 0;
    out >> seconds;
    times.push_back(seconds);
  }
  reportFresh(state, median(times));
}

// Python's csv module, one repeat per fresh process: reader and writer times from the same children.
struct PythonFresh {
  double read = 0;
  double write = 0;
};
const PythonFresh& python() {
  static const PythonFresh figures = [] {
    ensureData();
    std::vector<double> reads;
    std::vector<double> writes;
    for (int i = 0; i != freshRuns; ++i) {
      std::istringstream out(run({TARNNQ_PYTHON3, TARNNQ_TEXT_ANCHOR_SCRIPT, dataPath(), "1"}));
      double read = 0;
      double write = 0;
      out >> read >> write;
      reads.push_back(read);
      writes.push_back(write);
    }
    return PythonFresh{median(reads), median(writes)};
  }();
  return figures;
}

void pythonFresh(benchmark::State& state, bool reader) { reportFresh(state, reader ? python().read : python().write); }

// The threshold: the serial and the parallel parse of the data set's first N code units (cut at a row end), in
// this process, memory recycled between iterations as a program that parses many small texts has it.
const std::wstring& wholeText() {
  static const std::wstring text = [] {
    ensureData();
    return decodeUtf8(readFile(dataPath()));
  }();
  return text;
}

// The data set's first `units` code units (or bytes), cut at a row end.
template <class Text>
Text prefix(const Text& whole, std::size_t units) {
  std::size_t size = std::min(units, whole.size());
  while (size < whole.size() && whole[size - 1] != '\n') {
    ++size;
  }
  return whole.substr(0, size);
}

void thresholdParse(benchmark::State& state, bool parallel, bool compact) {
  static const std::string wholeBytes = readFile(dataPath());
  const std::wstring text = compact ? std::wstring() : prefix(wholeText(), static_cast<std::size_t>(state.range(0)));
  const std::string bytes = compact ? prefix(wholeBytes, static_cast<std::size_t>(state.range(0))) : std::string();
  // Parallel from exactly this size: the text is then cut as a text of this size would be with that threshold.
  detail::setCsvParallelThresholdForTesting(parallel ? static_cast<std::size_t>(state.range(0))
                                                     : std::numeric_limits<std::size_t>::max());
  for (auto _ : state) {
    if (compact) {
      benchmark::DoNotOptimize(NQCSVTable::parse(bytes));
    } else {
      benchmark::DoNotOptimize(NQCSVParser::parse(text));
    }
  }
  detail::setCsvParallelThresholdForTesting(0);
  state.SetBytesProcessed(static_cast<std::int64_t>(compact ? bytes.size() : text.size()) * state.iterations());
}

} // namespace

int main(int argc, char** argv) {
  self = argv[0][0] == '/' ? argv[0] : std::string(getcwd(nullptr, 0)) + "/" + argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return child(argv[2], std::atoi(argv[3]));
  }
  using benchmark::RegisterBenchmark;
  const auto ms = benchmark::kMillisecond;
  const int all = tarnnq_bench::usableCores();
  std::vector<int> cores;
  for (int n : {1, 2, 4, 8, all}) {
    if (n <= all && std::find(cores.begin(), cores.end(), n) == cores.end()) {
      cores.push_back(n);
    }
  }
  const std::vector<std::pair<std::string, std::string>> forms = {{"parse", "ParseFresh/NQCSVParser"},
                                                                  {"compose", "ComposeFresh/NQCSVParser"},
                                                                  {"table-parse", "ParseFresh/NQCSVTable"},
                                                                  {"table-compose", "ComposeFresh/NQCSVTable"}};
  for (const auto& [what, name] : forms) {
    auto* ours = RegisterBenchmark(name.c_str(), fresh, what, false);
    auto* padded = RegisterBenchmark((name + "_toppad").c_str(), fresh, what, true);
    for (auto* b : {ours, padded}) {
      b->ArgName("cores")->UseManualTime()->Iterations(1)->Unit(ms);
      for (int n : (b == ours ? cores : std::vector<int>{1, all})) {
        b->Arg(n);
      }
    }
  }
  RegisterBenchmark("ParseFresh/PythonCsvReader", pythonFresh, true)->UseManualTime()->Iterations(1)->Unit(ms);
  RegisterBenchmark("ComposeFresh/PythonCsvWriter", pythonFresh, false)->UseManualTime()->Iterations(1)->Unit(ms);
  for (const bool compact : {false, true}) {
    for (const bool parallel : {false, true}) {
      const std::string name = std::string(compact ? "TableThreshold/" : "Threshold/") +
                               (parallel ? (compact ? "NQCSVTable" : "NQCSVParser") : "serial");
      auto* b = RegisterBenchmark(name.c_str(), thresholdParse, parallel, compact);
      b->ArgName("units")->Unit(benchmark::kMicrosecond);
      for (long units : {64L << 10, 256L << 10, 1L << 20, 4L << 20, 16L << 20}) {
        b->Arg(units);
      }
    }
  }
  using tarnnq_bench::Shown;
  return tarnnq_bench::runWithRatios(
      argc, argv,
      {
          {"ParseFresh", "NQCSVParser", "PythonCsvReader", "", 0, Shown::Throughput},
          {"ParseFresh", "NQCSVParser_toppad", "PythonCsvReader", "", 0, Shown::Throughput},
          {"ComposeFresh", "NQCSVParser", "PythonCsvWriter", "", 0, Shown::Throughput},
          {"ComposeFresh", "NQCSVParser_toppad", "PythonCsvWriter", "", 0, Shown::Throughput},
          {"ParseFresh", "NQCSVTable", "PythonCsvReader", "", 0, Shown::Throughput},
          {"ParseFresh", "NQCSVTable_toppad", "PythonCsvReader", "", 0, Shown::Throughput},
          {"ComposeFresh", "NQCSVTable", "PythonCsvWriter", "", 0, Shown::Throughput},
          {"ComposeFresh", "NQCSVTable_toppad", "PythonCsvWriter", "", 0, Shown::Throughput},
          {"Threshold", "NQCSVParser", "serial", "", 1.0},
          {"TableThreshold", "NQCSVTable", "serial", "", 1.0},
      });
}
