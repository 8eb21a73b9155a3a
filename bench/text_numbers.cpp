// From a file to numbers: the side of ours that bench/text_numbers.py runs, one job per fresh process, beside
// DuckDB, Python's csv module and pandas doing the same job on the same file with the same cores.
//
// Usage: bench_text_numbers JOB PATH [COLUMN] [BATCH_BYTES]   (without a job: a quick check, see quickRun)
// Prints one line: `seconds=S rss=BYTES result=R` (the job's time from the start of reading, the process's peak
// resident set, and a checksum so that no work can be skipped); batches also print `waited=S`, the time the caller
// spent inside nextBatch. Jobs:
//   sum      readFile, then column COLUMN (from row 1: row 0 is the header) as doubles, summed
//   columns  readFile, then every column as doubles (the sum of all valid values)
//   scansum  NQCSVTable::readFileDoubleColumn of column COLUMN (from row 1), summed: no table built
//   scancolumns  NQCSVTable::readFileDoubleColumns of every column (counted from the header, before the clock)
//   readfile readFile alone (the result is the row count)
//   parse    the file read into memory first (not timed), then NQCSVTable::parse of it alone
//   compose  the file read and parsed first (not timed), then NQCSVTable::compose of the table alone
//   batches  NQCSVReader::nextBatch of BATCH_BYTES (default 64 MiB), column COLUMN of each batch summed
//   batchrows the same batches, only counted (what the caller's conversion adds to the batches' reading)
//   reader   NQCSVReader::next record by record, readDouble of field COLUMN, summed (one thread)
// TARNNQ_BENCH_NO_THP=1 disables transparent huge pages for the process (prctl) before anything is allocated.
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// The peak resident set of this program's own image: VmHWM, which starts anew at exec (getrusage's maximum does
// not: it keeps that of the process that started this one, a Python driver holding data, say).
long peakRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10) * 1024L;
    }
  }
  return 0;
}

double sumColumn(const NQCSVTable& table, std::size_t column, std::size_t firstRow) {
  const NQCSVColumn<double> values = table.readDoubleColumn(column, firstRow);
  double sum = 0;
  for (const double v : values.getValues()) {
    sum += v;
  }
  return sum;
}

// Without a job (as tools/check.sh's bench stage starts every program, with Google Benchmark's flags): every job
// once on a small generated file, each checked against the others, and whether the DuckDB anchor is installed.
int quickRun(const char* program) {
  const std::string path = (std::filesystem::temp_directory_path() / "tarnnq_bench_text_numbers.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "a,b\n";
    for (int r = 0; r != 200000; ++r) {
      out << r << ".5,\"x," << r << "\"\n";
    }
  }
  const double expected = 200000.0 * 199999.0 / 2 + 100000.0;
  const double whole = sumColumn(NQCSVTable::readFile(path), 0, 1);
  double batched = 0;
  NQCSVReader reader(path);
  NQCSVTable batch;
  for (bool first = true; reader.nextBatch(batch, 100000); first = false) {
    batched += sumColumn(batch, 0, first ? 1 : 0);
  }
  std::filesystem::remove(path);
  const std::filesystem::path modules =
      std::filesystem::path(program).parent_path().parent_path() / "node_modules" / "@duckdb" / "node-api";
  std::error_code error;
  std::printf("readFile sum %.1f, batches sum %.1f (expected %.1f); DuckDB anchor %s\n", whole, batched, expected,
              std::filesystem::exists(modules, error) ? "installed"
                                                      : "not installed: bench/text_numbers.py skips its side");
  return whole == expected && batched == expected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argv[1][0] == '-') {
    return quickRun(argv[0]);
  }
#if defined(__linux__)
  if (const char* off = std::getenv("TARNNQ_BENCH_NO_THP"); off != nullptr && std::strcmp(off, "1") == 0) {
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  }
#endif
  const std::string job = argv[1];
  const std::string path = argv[2];
  const std::size_t column = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  const std::size_t batchBytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : std::size_t(64) << 20;
  std::string text;
  if (job == "parse" || job == "compose") {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  std::vector<std::size_t> everyColumn;
  if (job == "scancolumns") {
    NQCSVReader header(path);
    std::vector<std::string_view> fields;
    if (header.next(fields)) {
      for (std::size_t c = 0; c != fields.size(); ++c) {
        everyColumn.push_back(c);
      }
    }
  }
  NQCSVTable parsed;
  if (job == "compose") {
    parsed = NQCSVTable::parse(text);
    std::string().swap(text);
  }
  // What the sum and column jobs made lives until the clock has stopped: DuckDB's side, too, keeps its table past
  // its time.
  std::vector<NQCSVColumn<double>> made;
  NQCSVTable kept;
  const auto start = std::chrono::steady_clock::now();
  double result = 0;
  double waited = -1; // batches: the time spent in nextBatch, waiting for the batch read ahead
  if (job == "sum") {
    kept = NQCSVTable::readFile(path);
    result = sumColumn(kept, column, 1);
  } else if (job == "columns") {
    kept = NQCSVTable::readFile(path);
    const std::size_t columns = kept.getRowCount() == 0 ? 0 : kept.getFieldCount(0);
    for (std::size_t c = 0; c != columns; ++c) {
      made.push_back(kept.readDoubleColumn(c, 1));
      for (const double v : made.back().getValues()) {
        result += v;
      }
    }
  } else if (job == "scansum") {
    made.push_back(NQCSVTable::readFileDoubleColumn(path, column, 1));
    for (const double v : made.back().getValues()) {
      result += v;
    }
  } else if (job == "scancolumns") {
    made = NQCSVTable::readFileDoubleColumns(path, everyColumn, 1);
    for (const NQCSVColumn<double>& values : made) {
      for (const double v : values.getValues()) {
        result += v;
      }
    }
  } else if (job == "readfile") {
    result = static_cast<double>(NQCSVTable::readFile(path).getRowCount());
  } else if (job == "parse") {
    result = static_cast<double>(NQCSVTable::parse(text).getRowCount());
  } else if (job == "compose") {
    result = static_cast<double>(NQCSVTable::compose(parsed).size());
  } else if (job == "batchrows") {
    NQCSVReader reader(path);
    NQCSVTable batch;
    while (reader.nextBatch(batch, batchBytes)) {
      result += static_cast<double>(batch.getRowCount());
    }
  } else if (job == "batches") {
    NQCSVReader reader(path);
    NQCSVTable batch;
    bool header = true;
    waited = 0;
    for (;;) {
      const auto asked = std::chrono::steady_clock::now();
      const bool got = reader.nextBatch(batch, batchBytes);
      waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      if (!got) {
        break;
      }
      result += sumColumn(batch, column, header ? 1 : 0);
      header = false;
    }
  } else if (job == "reader") {
    NQCSVReader reader(path);
    std::vector<std::string_view> fields;
    bool header = true;
    while (reader.next(fields)) {
      double v = 0;
      if (!header && column < fields.size() && NQCSVImportHelper::readDouble(fields[column], v)) {
        result += v;
      }
      header = false;
    }
  } else {
    std::fprintf(stderr, "unknown job %s\n", job.c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (waited >= 0) {
    std::printf("seconds=%.6f rss=%ld waited=%.6f result=%.17g\n", seconds, peakRssBytes(), waited, result);
  } else {
    std::printf("seconds=%.6f rss=%ld result=%.17g\n", seconds, peakRssBytes(), result);
  }
  return 0;
}
