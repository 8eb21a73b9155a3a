#pragma once

// What every benchmark program needs to know about the run it is part of: whether it is CI's brief smoke run, and
// how many cores it may use.

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tarnnq_bench {

// True when TARNNQ_BENCH_QUICK=1: CI's brief smoke run, where every program must finish in seconds.
inline bool quickRun() {
  const char* value = std::getenv("TARNNQ_BENCH_QUICK");
  return value != nullptr && std::string(value) == "1";
}

// The cores this process may run on: those of its affinity mask (so `taskset -c 0,1` gives 2), or, where the mask
// cannot be read, the machine's hardware threads.
inline int usableCores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) {
      return count;
    }
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// 1, 2, 4 and every usable core, without repeats and never more than there are usable cores.
inline std::vector<int> threadCounts(int from = 1) {
  const int all = usableCores();
  std::vector<int> counts;
  for (int n : {1, 2, 4, all}) {
    if (n >= from && n <= all && std::find(counts.begin(), counts.end(), n) == counts.end()) {
      counts.push_back(n);
    }
  }
  return counts;
}

} // namespace tarnnq_bench
