// CSV read with a semicolon or a tab between fields, beside the same text with commas: every reading path (the wide
// parse and NQCSVTable, each serial and on all usable cores, and NQCSVReader from a file) on one generated table
// of about 32 MB of UTF-8, composed three times, once per separator. The fields hold no separator of any of the
// three, so the three texts differ in the separator bytes alone; some fields are quoted (they hold quotes or line
// breaks), as in real files. Each reading is timed alone, what it made destroyed outside the timing, the heap kept
// warm; the ratio is the separator's time over the comma's (goal: at most 1.05).
#include "BenchSupport.h"
#include "RatioReport.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

NQCSVDialect dialectWith(char separator) {
  NQCSVDialect dialect = NQCSVDialect::rfc4180();
  dialect.separator = separator;
  return dialect;
}

// The table: ids, words, decimals, dates, and every 16th row a note with quotes or a line break.
NQCSVParser::Table makeTable(std::size_t bytes) {
  std::mt19937 random(41);
  static const wchar_t* const words[] = {L"alpha", L"bravo", L"charlie", L"delta", L"echo", L"foxtrot", L"golf"};
  NQCSVParser::Table table;
  std::size_t size = 0;
  for (std::size_t r = 0; size < bytes; ++r) {
    NQCSVParser::Row row;
    row.push_back(std::to_wstring(r));
    row.push_back(std::wstring(words[random() % 7]) + L" " + words[random() % 7]);
    row.push_back(std::to_wstring(random() % 100000) + L"." + std::to_wstring(random() % 100));
    row.push_back(L"2026-" + std::to_wstring(1 + random() % 12) + L"-" + std::to_wstring(1 + random() % 28));
    row.push_back(std::to_wstring(random() % 1000));
    row.push_back(r % 16 == 0 ? L"said \"hello\"\r\nand left" : std::wstring(words[random() % 7]));
    for (const auto& field : row) {
      size += field.size() + 1;
    }
    table.push_back(std::move(row));
  }
  return table;
}

bool generated = false; // the texts and files exist

struct Texts {
  NQCSVParser::Table table;
  std::map<char, std::wstring> wide;
  std::map<char, std::string> utf8;
  std::map<char, std::string> paths;
};

Texts& texts() {
  static Texts t = [] {
    mallopt(M_MMAP_MAX, 0); // keep freed memory in the heap: the figures measure the reading, not page faults
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    Texts made;
    made.table = makeTable(tarnnq_bench::quickRun() ? std::size_t{1} << 20 : std::size_t{32} << 20);
    for (const char separator : {',', ';', '\t'}) {
      made.wide[separator] = NQCSVParser::compose(made.table, dialectWith(separator));
      std::string bytes;
      for (const wchar_t c : made.wide[separator]) {
        bytes.push_back(static_cast<char>(c)); // all ASCII
      }
      made.utf8[separator] = bytes;
      const std::string path = "/tmp/bench_text_separator_" + std::to_string(getpid()) + "_" +
                               std::to_string(static_cast<int>(separator)) + ".csv";
      std::ofstream(path, std::ios::binary) << bytes;
      made.paths[separator] = path;
    }
    generated = true;
    return made;
  }();
  return t;
}

void removeFiles() {
  if (!generated) {
    return;
  }
  for (const auto& [separator, path] : texts().paths) {
    std::remove(path.c_str());
  }
}

enum class Path { Wide, Table, Reader };

template <typename Work>
void measure(benchmark::State& state, std::size_t bytes, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto made = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(made);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / (total / static_cast<double>(state.iterations()));
}

void readWith(benchmark::State& state, Path path, bool parallel, char separator) {
  Texts& t = texts();
  const NQCSVDialect dialect = dialectWith(separator);
  // Serial: the parallel threshold out of reach. Parallel: the measured one, on every usable core.
  const std::size_t before =
      detail::setCsvParallelThresholdForTesting(parallel ? 0 : std::numeric_limits<std::size_t>::max());
  const std::size_t bytes = t.utf8[separator].size();
  switch (path) {
  case Path::Wide:
    measure(state, bytes, [&] { return NQCSVParser::parse(t.wide[separator], dialect); });
    break;
  case Path::Table:
    measure(state, bytes, [&] { return NQCSVTable::parse(t.utf8[separator], dialect); });
    break;
  case Path::Reader:
    measure(state, bytes, [&] {
      NQCSVReader reader(t.paths[separator], dialect);
      std::vector<std::string_view> fields;
      std::size_t count = 0;
      while (reader.next(fields)) {
        count += fields.size();
      }
      return count;
    });
    break;
  }
  detail::setCsvParallelThresholdForTesting(before);
}

} // namespace

int main(int argc, char** argv) {
  using benchmark::RegisterBenchmark;
  const auto ms = benchmark::kMillisecond;
  const struct {
    const char* group;
    Path path;
    bool parallel;
  } groups[] = {{"SeparatorWideSerial", Path::Wide, false},
                {"SeparatorWideParallel", Path::Wide, true},
                {"SeparatorTableSerial", Path::Table, false},
                {"SeparatorTableParallel", Path::Table, true},
                {"SeparatorReaderSerial", Path::Reader, false}};
  const std::pair<const char*, char> separators[] = {{"comma", ','}, {"semicolon", ';'}, {"tab", '\t'}};
  std::vector<tarnnq_bench::Comparison> comparisons;
  for (const auto& g : groups) {
    for (const auto& [name, separator] : separators) {
      RegisterBenchmark((std::string(g.group) + "/" + name).c_str(), readWith, g.path, g.parallel, separator)
          ->UseManualTime()
          ->Unit(ms);
    }
    comparisons.emplace_back(g.group, "semicolon", "comma", "", 1.05);
    comparisons.emplace_back(g.group, "tab", "comma", "", 1.05);
  }
  const int status = tarnnq_bench::runWithRatios(argc, argv, comparisons);
  removeFiles();
  return status;
}
