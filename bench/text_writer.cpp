// NQCSVDialect::sniff over the first 64 KiB of the generated table, beside Python's csv.Sniffer (sniff and has_header)
// over the same text. NQCSVWriter writing the generated 100 MB table to a file, beside its anchors: Python's csv.writer
// writing the same rows to a file, and NQCSVTable::compose of the whole table plus one write of the text. Each figure
// is the median of five fresh processes on one thread; every side ends with its file on the disk (fsync), as close()
// does, and the table is read before the clock starts.
#include "BenchSupport.h"
#include "ChildProcess.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/NQCSVWriter.h>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

constexpr int freshRuns = 5;
std::string self;

std::string run(const std::vector<std::string>& args) {
  return tarnnq_bench::runCapturingOutput("bench_text_writer", args);
}
std::string dataPath() {
  return std::string(TARNNQ_TEXT_DATA_DIR) + (tarnnq_bench::quickRun() ? "/tickets-1mb.csv" : "/tickets-100mb.csv");
}
// Where the exports go: the build tree's disk, or memory (/dev/shm, a tmpfs, where the sync costs nothing), which
// shows the writing itself.
std::string outputPath(const std::string& where) {
  return (where == "memory" ? std::string("/dev/shm") : std::string(TARNNQ_TEXT_DATA_DIR)) + "/writer-output.csv";
}

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void ensureData() {
  ::mkdir(TARNNQ_TEXT_DATA_DIR, 0755);
  if (fileSize(dataPath()) == 0) {
    run({TARNNQ_PYTHON3, TARNNQ_TEXT_DATA_SCRIPT, dataPath(), tarnnq_bench::quickRun() ? "1000000" : "100000000"});
  }
}

// The child: one timed export in a fresh process, on one thread. Prints the seconds.
int child(const std::string& what, const std::string& output) {
  tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  std::ifstream in(dataPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const NQCSVTable table = NQCSVTable::parse(bytes);
  const auto start = std::chrono::steady_clock::now();
  if (what == "writer") {
    NQCSVWriter writer(output);
    for (const NQCSVTable::Row row : table) {
      writer.write(row);
    }
    writer.close();
  } else { // compose, then one write of the text to a file, through to the disk
    const std::string text = NQCSVTable::compose(table);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
      std::perror("bench_text_writer");
      return 1;
    }
    ::close(fd);
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::fflush(stdout);
  std::_Exit(0);
}

void fresh(benchmark::State& state, const std::string& what, const std::string& where) {
  ensureData();
  const std::string output = outputPath(where);
  std::vector<double> runs;
  for (int i = 0; i != freshRuns; ++i) {
    const std::string out = what == "python" ? run({TARNNQ_PYTHON3, TARNNQ_WRITER_ANCHOR_SCRIPT, dataPath(), output})
                                             : run({self, "--child", what, output});
    runs.push_back(std::stod(out));
    std::remove(output.c_str());
  }
  std::sort(runs.begin(), runs.end());
  const double seconds = runs[runs.size() / 2];
  for (auto _ : state) {
    state.SetIterationTime(seconds);
  }
  const auto bytes = static_cast<double>(fileSize(dataPath()));
  state.counters["MB/s"] = bytes / 1e6 / seconds;
}

// The first 64 KiB of the data set, as a file's start is sniffed.
std::string sniffSample() {
  ensureData();
  std::ifstream in(dataPath(), std::ios::binary);
  std::string sample(std::size_t{64} << 10, '\0');
  in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
  sample.resize(static_cast<std::size_t>(in.gcount()));
  return sample;
}

void sniffOurs(benchmark::State& state) {
  const std::string sample = sniffSample();
  for (auto _ : state) {
    std::optional<NQCSVSniffed> guess = NQCSVDialect::sniff(sample);
    benchmark::DoNotOptimize(guess);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(sample.size()) * state.iterations());
}

void sniffPython(benchmark::State& state) {
  ensureData();
  const double seconds = std::stod(run({TARNNQ_PYTHON3, TARNNQ_WRITER_ANCHOR_SCRIPT, dataPath(), "sniff", "20"}));
  for (auto _ : state) {
    state.SetIterationTime(seconds);
  }
}

} // namespace

int main(int argc, char** argv) {
  self = argv[0][0] == '/' ? argv[0] : std::string(getcwd(nullptr, 0)) + "/" + argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return child(argv[2], argv[3]);
  }
  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("Sniff64KiB/NQCSVDialect", sniffOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Sniff64KiB/PythonCsvSniffer", sniffPython)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMicrosecond);
  for (const char* where : {"disk", "memory"}) {
    for (const char* what : {"NQCSVWriter", "ComposeAndWrite", "PythonCsvWriter"}) {
      const std::string kind = what[0] == 'N' ? "writer" : what[0] == 'C' ? "compose" : "python";
      benchmark::RegisterBenchmark((std::string("WriteFile/") + where + "/" + what).c_str(), fresh, kind, where)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(ms);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
