// Exclusive locks: NQMutex against std::mutex, NQSpinMutex against tbb::spin_mutex (std::mutex beside them).
//
// Uncontended: every thread locks and unlocks a lock of its own, so the figure is the cost of one lock+unlock
// pair (on several threads at once: whether that cost scales). Contended: every thread locks one shared lock and
// increments a shared counter, the shortest critical section there is. Figures are wall time per lock+unlock pair
// over all threads together (the inverse of the total rate); the summary at the end gives ours/anchor per thread
// count.
//
// Pairs: two threads, each locking and unlocking a lock of its own, for 1,000 pairs of locks made one after the
// other, each pair beside a pair of the same type made with a spacer between them and kept only once their states
// are seen on separate cache lines (the layout a lock's state should have). Per pair, the best of five
// alternating rounds of each (a round that met a preemption is left out that way); counters: the largest and the median ratio over the pairs, how many exceed 1.10, and
// how many consecutive pairs had their states on one 64-byte line.
#include "RatioReport.h"

#include <TarnNqUtility/sync/NQMutex.h>

#include <tbb/spin_mutex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tarnwick::Vistrelle::Foundation::NQMutex;
using Tarnwick::Vistrelle::Foundation::NQSpinMutex;

// Not a library class: the anchor's own lock kept behind an owning pointer and called inline. Set beside ours and
// the anchor, it splits what a lock in the library costs into the pointer (anchor*/anchor) and the call across
// the library boundary (ours/anchor*).
template <typename Mutex>
class BehindPointer {
public:
  void lock() { mutex->lock(); }
  void unlock() { mutex->unlock(); }

private:
  std::unique_ptr<Mutex> mutex = std::make_unique<Mutex>();
};

template <typename Mutex>
void uncontended(benchmark::State& state) {
  Mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

// The shared counter lies either on a cache line of its own (the lock's cost alone) or next to the lock object, as
// code often lays them out. The second layout costs a lock kept behind a pointer more: the next thread to lock
// must first read the object's pointer from the line that the holder has just written the counter to.
// Beside the counter the holder notes who it is, so each thread can count how often it took the lock over from
// another thread ("handovers" per 1000 acquisitions): with an empty critical section the throughput depends
// mostly on how often the lock changes hands, since a thread that unlocks and relocks at once keeps the lock's
// cache line and skips the transfer.
template <typename Mutex>
struct Apart {
  alignas(64) Mutex mutex;
  alignas(64) long counter = 0;
  const void* holder = nullptr;
};
template <typename Mutex>
struct alignas(64) SameLine {
  Mutex mutex;
  long counter = 0;
  const void* holder = nullptr;
};

template <typename Shared>
void contended(benchmark::State& state) {
  static Shared shared;
  const void* const self = &state;
  long handovers = 0;
  for (auto _ : state) {
    shared.mutex.lock();
    benchmark::DoNotOptimize(++shared.counter);
    if (shared.holder != self) {
      shared.holder = self;
      ++handovers;
    }
    shared.mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["handovers_per_k"] =
      benchmark::Counter(1000.0 * static_cast<double>(handovers) /
                             static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())),
                         benchmark::Counter::kAvgThreads);
}

// ---- pairs of locks made one after the other ------------------------------------------------------------------

// The address of a lock's state: the pointer after the object's table pointer (the layout its inline code uses).
template <typename Lock>
std::uintptr_t stateLine(const Lock& lock) {
  void* state = nullptr;
  std::memcpy(&state, reinterpret_cast<const char*>(&lock) + sizeof(void*), sizeof state);
  return reinterpret_cast<std::uintptr_t>(state) / 64;
}

// Seconds for two threads to lock and unlock `a` and `b` respectively `rounds` times each, from a common start.
template <typename Lock>
double twoThreads(Lock& a, Lock& b, int rounds) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  auto body = [&](Lock& lock) {
    ready.fetch_add(1);
    while (!go.load(std::memory_order_acquire)) {
      std::this_thread::yield(); // three threads may share two cores here: let the others run
    }
    for (int i = 0; i < rounds; ++i) {
      lock.lock();
      lock.unlock();
    }
  };
  std::thread first(body, std::ref(a));
  std::thread second(body, std::ref(b));
  while (ready.load() < 2) {
    std::this_thread::yield();
  }
  const auto begin = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  first.join();
  second.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

template <typename Lock>
void pairsMadeInARow(benchmark::State& state) {
  const int pairs = tarnnq_bench::quickRun() ? 10 : 1000;
  const int rounds = tarnnq_bench::quickRun() ? 1000 : 10000;
  std::vector<double> ratios;
  int sharedLine = 0;
  for (auto _ : state) {
    for (int p = 0; p < pairs; ++p) {
      auto a = std::make_unique<Lock>();
      auto b = std::make_unique<Lock>();
      sharedLine += stateLine(*a) == stateLine(*b) ? 1 : 0;
      std::unique_ptr<Lock> c;
      std::unique_ptr<Lock> d;
      std::vector<std::unique_ptr<char[]>> spacers;
      do {
        c = std::make_unique<Lock>();
        spacers.push_back(std::make_unique<char[]>(128));
        d = std::make_unique<Lock>();
      } while (stateLine(*c) == stateLine(*d));
      double inARow = 1e9;
      double apart = 1e9;
      for (int r = 0; r < 5; ++r) {
        inARow = std::min(inARow, twoThreads(*a, *b, rounds));
        apart = std::min(apart, twoThreads(*c, *d, rounds));
      }
      ratios.push_back(inARow / apart);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["max_ratio"] = ratios.back();
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  state.counters["pairs_over_1.10"] =
      static_cast<double>(std::count_if(ratios.begin(), ratios.end(), [](double r) { return r > 1.10; }));
  state.counters["pairs_on_one_line"] = sharedLine;
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["unit"] = 1.0; // what the report divides the largest ratio by, to show it as it is
}

void add(const std::string& group, const std::string& name, void (*function)(benchmark::State&),
         const std::vector<int>& threads) {
  auto* b = benchmark::RegisterBenchmark((group + "/" + name).c_str(), function);
  for (int n : threads) {
    b->Threads(n);
  }
  b->UseRealTime();
  if (tarnnq_bench::quickRun()) {
    b->Iterations(1000);
  }
}

template <typename Mutex>
void addFor(const std::string& family, const std::string& name, const std::vector<int>& threads) {
  add(family + "/Uncontended", name, uncontended<Mutex>, threads);
  add(family + "/Contended", name, contended<Apart<Mutex>>, threads);
  add(family + "/ContendedSameLine", name, contended<SameLine<Mutex>>, threads);
}

// 1, 2, 4, 8 and every usable core: the thread counts the lock goals name.
std::vector<int> lockThreadCounts() {
  std::vector<int> threads = tarnnq_bench::threadCounts();
  if (std::find(threads.begin(), threads.end(), 8) == threads.end() && threads.back() > 8) {
    threads.insert(std::find_if(threads.begin(), threads.end(), [](int n) { return n > 8; }), 8);
  }
  return threads;
}

void registerAll() {
  const std::vector<int> threads = lockThreadCounts();
  addFor<NQMutex>("Mutex", "NQMutex", threads);
  addFor<std::mutex>("Mutex", "std::mutex", threads);
  addFor<NQSpinMutex>("Spin", "NQSpinMutex", threads);
  addFor<tbb::spin_mutex>("Spin", "tbb::spin_mutex", threads);
  addFor<std::mutex>("Spin", "std::mutex", threads);
  add("Mutex/Uncontended", "std::mutex*", uncontended<BehindPointer<std::mutex>>, threads);
  add("Mutex/Contended", "std::mutex*", contended<Apart<BehindPointer<std::mutex>>>, threads);
  add("Spin/Uncontended", "tbb::spin_mutex*", uncontended<BehindPointer<tbb::spin_mutex>>, threads);
  benchmark::RegisterBenchmark("Pairs/NQMutex", pairsMadeInARow<NQMutex>)->Iterations(1)->UseRealTime();
  benchmark::RegisterBenchmark("Pairs/NQSpinMutex", pairsMadeInARow<NQSpinMutex>)->Iterations(1)->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
  registerAll();
  return tarnnq_bench::runWithRatios(
      argc, argv,
      {
          {"Mutex/Uncontended", "NQMutex", "std::mutex", "", 1.05},
          {"Mutex/Contended", "NQMutex", "std::mutex", "", 1.10},
          {"Mutex/ContendedSameLine", "NQMutex", "std::mutex", "", 1.10},
          {"Spin/Uncontended", "NQSpinMutex", "tbb::spin_mutex", "", 1.10},
          {"Spin/Contended", "NQSpinMutex", "tbb::spin_mutex", "", 1.10},
          {"Spin/ContendedSameLine", "NQSpinMutex", "tbb::spin_mutex", "", 1.10},
          {"Mutex/Uncontended", "std::mutex*", "std::mutex", "", 0},
          {"Mutex/Uncontended", "NQMutex", "std::mutex*", "", 0},
          {"Mutex/Contended", "std::mutex*", "std::mutex", "", 0},
          {"Mutex/Contended", "NQMutex", "std::mutex*", "", 0},
          {"Spin/Uncontended", "tbb::spin_mutex*", "tbb::spin_mutex", "", 0},
          {"Spin/Uncontended", "NQSpinMutex", "tbb::spin_mutex*", "", 0},
          {"Spin/Uncontended", "NQSpinMutex", "std::mutex", "", 0},
          {"Spin/Contended", "NQSpinMutex", "std::mutex", "", 0},
          {"Spin/ContendedSameLine", "NQSpinMutex", "std::mutex", "", 0},
          // In a row against apart, pair by pair: the largest of 1,000 ratios.
          {"Pairs", "NQMutex", "NQMutex", "max_ratio", 1.10, tarnnq_bench::Shown::Ratio, "unit"},
          {"Pairs", "NQSpinMutex", "NQSpinMutex", "max_ratio", 1.10, tarnnq_bench::Shown::Ratio, "unit"},
      });
}
