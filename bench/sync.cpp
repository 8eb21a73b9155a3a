// Exclusive locks: NQMutex against std::mutex, NQSpinMutex against tbb::spin_mutex (std::mutex beside them).
//
// Uncontended: every thread locks and unlocks a lock of its own, so the figure is the cost of one lock+unlock
// pair (on several threads at once: whether that cost scales). Contended: every thread locks one shared lock and
// increments a shared counter, the shortest critical section there is. Figures are wall time per lock+unlock pair
// over all threads together (the inverse of the total rate); the summary at the end gives ours/anchor per thread
// count.
#include "RatioReport.h"

#include <TarnNqUtility/sync/NQMutex.h>

#include <tbb/spin_mutex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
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
}

} // namespace

int main(int argc, char** argv) {
  registerAll();
  return tarnnq_bench::runWithRatios(argc, argv,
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
                                     });
}
