// Disk space and memory queries beside the bare system calls they rest on: statvfs for the disk, open/read/close
// of /proc/meminfo for the available memory, sysinfo for the total. Each benchmark also reports the allocations
// per call, counted by this program's replacements of operator new and malloc.
#include "RatioReport.h"

#include <TarnNqUtility/system/NQDiskHelper.h>
#include <TarnNqUtility/system/NQSystem.h>

#include <benchmark/benchmark.h>

#include "tests/support/CountingAllocator.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

using testsupport::allocations;

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Counts the allocations made while the benchmark loop runs and reports them per call.
class AllocationCount {
public:
  explicit AllocationCount(benchmark::State &s) : state(s), start(allocations.load()) {}
  ~AllocationCount() {
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations.load() - start), benchmark::Counter::kAvgIterations);
  }

private:
  benchmark::State &state;
  long start;
};

// The paths measured: a short relative one and the current folder's absolute path.
std::string benchPath(int which) {
  if (which == 0) {
    return ".";
  }
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
}

void checkDiskSpace(benchmark::State &state) {
  const std::string narrow = benchPath(static_cast<int>(state.range(0)));
  const NQString path(std::wstring(narrow.begin(), narrow.end())); // ASCII in the measured folders
  DiskSpace space{};
  if (!NQDiskHelper::checkDiskSpace(path, space)) {
    state.SkipWithError("checkDiskSpace failed");
    return;
  }
  state.SetLabel(narrow.size() > 40 ? "..." + narrow.substr(narrow.size() - 37) : narrow);
  AllocationCount count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(NQDiskHelper::checkDiskSpace(path, space));
    benchmark::DoNotOptimize(space);
  }
}

void statvfsBare(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)));
  state.SetLabel(path.size() > 40 ? "..." + path.substr(path.size() - 37) : path);
  AllocationCount count(state);
  for (auto _ : state) {
    struct statvfs info;
    benchmark::DoNotOptimize(::statvfs(path.c_str(), &info));
    benchmark::DoNotOptimize(info);
  }
}

void getFreeMemoryInMB(benchmark::State &state) {
  benchmark::DoNotOptimize(NQSystem::getFreeMemoryInMB());
  AllocationCount count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(NQSystem::getFreeMemoryInMB());
  }
}

// What the available-memory query cannot do without: open, one read of the text, close.
void meminfoReadBare(benchmark::State &state) {
  AllocationCount count(state);
  for (auto _ : state) {
    char text[4096];
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, text, sizeof text));
    ::close(fd);
    benchmark::DoNotOptimize(text);
  }
}

void getTotalMemoryInMB(benchmark::State &state) {
  benchmark::DoNotOptimize(NQSystem::getTotalMemoryInMB());
  AllocationCount count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(NQSystem::getTotalMemoryInMB());
  }
}

void sysinfoBare(benchmark::State &state) {
  AllocationCount count(state);
  for (auto _ : state) {
    struct sysinfo info;
    benchmark::DoNotOptimize(::sysinfo(&info));
    benchmark::DoNotOptimize(info);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Each iteration is one call, so the quick run only leaves out the long path.
  const int paths = tarnnq_bench::quickRun() ? 1 : 2;
  for (int which = 0; which < paths; ++which) {
    benchmark::RegisterBenchmark("DiskSpace/ours_checkDiskSpace", checkDiskSpace)->Arg(which);
    benchmark::RegisterBenchmark("DiskSpace/bare_statvfs", statvfsBare)->Arg(which);
  }
  benchmark::RegisterBenchmark("FreeMemory/ours_getFreeMemoryInMB", getFreeMemoryInMB);
  benchmark::RegisterBenchmark("FreeMemory/bare_open_read_close_meminfo", meminfoReadBare);
  benchmark::RegisterBenchmark("TotalMemory/ours_getTotalMemoryInMB", getTotalMemoryInMB);
  benchmark::RegisterBenchmark("TotalMemory/bare_sysinfo", sysinfoBare);
  return tarnnq_bench::runWithRatios(
      argc, argv,
      {
          {"DiskSpace", "ours_checkDiskSpace", "bare_statvfs", "", 1.20},
          {"FreeMemory", "ours_getFreeMemoryInMB", "bare_open_read_close_meminfo", "", 1.20},
          {"TotalMemory", "ours_getTotalMemoryInMB", "bare_sysinfo", "", 1.20},
      });
}
