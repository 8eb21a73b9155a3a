// NQReadWriteMutex against tbb::spin_rw_mutex (the lock it is built on) and std::shared_mutex: read lock+unlock,
// write lock+unlock and a 90/10 read/write mix, on one thread and with 2, 4, 8 and all cores hammering one lock.
// Ours runs twice: released with the one `unlock` of both modes, and with `unlock_shared` after a read, which
// shows what deciding the kind of hold costs `unlock`.
#include "RatioReport.h"

#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/spin_rw_mutex.h>

#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

using Tarnwick::Vistrelle::Foundation::NQReadWriteMutex;

namespace {

// Adapter giving the lock the four method names that the benchmark templates call, as Tbb and Std
// do for theirs. Here one unlock() ends both a read and a write hold, so both unlock methods
// forward to it.
struct Ours {
  static constexpr const char* name = "NQReadWriteMutex";
  NQReadWriteMutex mutex;
  void readLock() { mutex.lockRead(); }
  void readUnlock() { mutex.unlock(); }
  void writeLock() { mutex.lockWrite(); }
  void writeUnlock() { mutex.unlock(); }
};

// Not a separate lock: ours released with unlock_shared, the reader-only release, to set beside `unlock`.
struct OursUnlockShared {
  static constexpr const char* name = "NQReadWriteMutex-unlock_shared";
  NQReadWriteMutex mutex;
  void readLock() { mutex.lockRead(); }
  void readUnlock() { mutex.unlock_shared(); }
  void writeLock() { mutex.lockWrite(); }
  void writeUnlock() { mutex.unlock(); }
};

struct Tbb {
  static constexpr const char* name = "tbb::spin_rw_mutex";
  tbb::spin_rw_mutex mutex;
  void readLock() { mutex.lock_shared(); }
  void readUnlock() { mutex.unlock_shared(); }
  void writeLock() { mutex.lock(); }
  void writeUnlock() { mutex.unlock(); }
};

struct Std {
  static constexpr const char* name = "std::shared_mutex";
  std::shared_mutex mutex;
  void readLock() { mutex.lock_shared(); }
  void readUnlock() { mutex.unlock_shared(); }
  void writeLock() { mutex.lock(); }
  void writeUnlock() { mutex.unlock(); }
};

// One lock and the value it guards per lock type, shared by all threads of a benchmark, each on a line of its own.
template <typename Lock>
struct Shared {
  // Each lock type gets one instance for the whole process, so every benchmark and thread count
  // reuses it. A path that left it locked would stall the runs that follow.
  alignas(64) static inline Lock lock;
  alignas(64) static inline long value = 0;
};

template <typename Lock>
void readLockUnlock(benchmark::State& state) {
  Lock& lock = Shared<Lock>::lock;
  for (auto _ : state) {
    lock.readLock();
    // Keeps the guarded read from being optimized away, which would leave an empty critical
    // section.
    benchmark::DoNotOptimize(Shared<Lock>::value);
    lock.readUnlock();
  }
}

template <typename Lock>
void writeLockUnlock(benchmark::State& state) {
  Lock& lock = Shared<Lock>::lock;
  for (auto _ : state) {
    lock.writeLock();
    // A plain long is enough because the increment happens under the exclusive lock.
    benchmark::DoNotOptimize(++Shared<Lock>::value);
    lock.writeUnlock();
  }
}

// Nine reads, then one write.
template <typename Lock>
void mixedNinetyTen(benchmark::State& state) {
  Lock& lock = Shared<Lock>::lock;
  // Starting at the thread index staggers the writes: thread 0 first writes on its 10th iteration,
  // thread 3 on its 7th.
  unsigned turn = static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    if (++turn % 10 == 0) {
      lock.writeLock();
      benchmark::DoNotOptimize(++Shared<Lock>::value);
      lock.writeUnlock();
    } else {
      lock.readLock();
      benchmark::DoNotOptimize(Shared<Lock>::value);
      lock.readUnlock();
    }
  }
}

template <typename Lock>
void registerFor(const std::set<int>& threadCounts) {
  const std::string name = Lock::name;
  for (int threads : threadCounts) {
    // Wall time also covers waits in which a thread sleeps, which CPU time would miss.
    benchmark::RegisterBenchmark(("read/" + name).c_str(), readLockUnlock<Lock>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark(("write/" + name).c_str(), writeLockUnlock<Lock>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark(("mix90-10/" + name).c_str(), mixedNinetyTen<Lock>)->Threads(threads)->UseRealTime();
  }
}

} // namespace

int main(int argc, char** argv) {
  std::set<int> threadCounts{1, 2};
  if (!tarnnq_bench::quickRun()) {
    threadCounts = {1, 2, 4, 8};
    threadCounts.insert(tarnnq_bench::usableCores());
  }
  registerFor<Ours>(threadCounts);
  registerFor<OursUnlockShared>(threadCounts);
  registerFor<Tbb>(threadCounts);
  registerFor<Std>(threadCounts);
  std::vector<tarnnq_bench::Comparison> comparisons;
  for (const char* scenario : {"read", "write", "mix90-10"}) {
    comparisons.push_back({scenario, Ours::name, Tbb::name, "", 1.10});
    comparisons.push_back({scenario, Ours::name, Std::name, "", 0});
    comparisons.push_back({scenario, Ours::name, OursUnlockShared::name, "", 0});
  }
  return tarnnq_bench::runWithRatios(argc, argv, comparisons);
}
