// Threads: NQThread start+join against std::thread create+join, and NQThread::sleep against a loop of
// std::this_thread::sleep_until on the same deadline.
//
// Start+join: one run of a worker that does nothing, from `start` until `join` has seen it end (the native thread
// of a finished run is released by the next `start`, so every iteration pays one thread creation and one join).
// Sleep: each iteration sleeps once; the counters give how late the sleeper woke past its deadline (median and
// 99th percentile, microseconds) and how often it woke early (must be 0).
#include "RatioReport.h"

#include <TarnNqUtility/threading/NQThread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using Tarnwick::Vistrelle::Foundation::NQIThreadWorker;
using Tarnwick::Vistrelle::Foundation::NQThread;
using Clock = std::chrono::steady_clock;

class IdleWorker : public NQIThreadWorker {
public:
  void start() override { benchmark::ClobberMemory(); }
  void stop() override {}
};

void startJoinNQThread(benchmark::State& state) {
  IdleWorker worker;
  NQThread thread(&worker);
  for (auto _ : state) {
    thread.start();
    thread.join();
  }
}

void startJoinStdThread(benchmark::State& state) {
  for (auto _ : state) {
    std::thread thread([] { benchmark::ClobberMemory(); });
    thread.join();
  }
}

// The anchor sleeper: sleep_until on the steady clock, again after an early wake-up, until the deadline.
void sleepUntil(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::this_thread::sleep_until(deadline);
  }
}

template <typename Sleep>
void sleepLateness(benchmark::State& state, Sleep sleep) {
  const auto duration = std::chrono::milliseconds(state.range(0));
  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(state.max_iterations));
  long early = 0;
  for (auto _ : state) {
    const Clock::time_point deadline = Clock::now() + duration;
    sleep(deadline, duration);
    const Clock::time_point woke = Clock::now();
    if (woke < deadline) {
      ++early;
    }
    lateness.push_back(std::chrono::duration<double, std::micro>(woke - deadline).count());
  }
  std::sort(lateness.begin(), lateness.end());
  const auto at = [&](double q) { return lateness[static_cast<std::size_t>(q * (lateness.size() - 1))]; };
  state.counters["late_med_us"] = at(0.5);
  state.counters["late_p99_us"] = at(0.99);
  state.counters["early"] = static_cast<double>(early);
}

void sleepNQThread(benchmark::State& state) {
  // The deadline is taken before the call, so any time the call spends before its own deadline counts against it.
  sleepLateness(state, [](Clock::time_point, std::chrono::milliseconds duration) {
    NQThread::sleep(static_cast<unsigned long>(duration.count()));
  });
}

void sleepStdSleepUntil(benchmark::State& state) {
  sleepLateness(state, [](Clock::time_point deadline, std::chrono::milliseconds) { sleepUntil(deadline); });
}

void registerAll() {
  const bool quick = tarnnq_bench::quickRun();
  for (auto [name, function] : {std::pair{"Thread/StartJoin/NQThread", startJoinNQThread},
                                std::pair{"Thread/StartJoin/std::thread", startJoinStdThread}}) {
    auto* b = benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (quick) {
      b->Iterations(20);
    }
  }
  for (auto [name, function] : {std::pair{"Thread/Sleep/NQThread::sleep", sleepNQThread},
                                std::pair{"Thread/Sleep/sleep_until", sleepStdSleepUntil}}) {
    for (int ms : {1, 10}) {
      // Enough wake-ups for a 99th percentile: about 1 s of sleeping at 1 ms and 3 s at 10 ms per repetition.
      const int iterations = quick ? 3 : (ms == 1 ? 1000 : 300);
      benchmark::RegisterBenchmark(name, function)
          ->Arg(ms)
          ->Iterations(iterations)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  registerAll();
  return tarnnq_bench::runWithRatios(argc, argv,
                                     {
                                         {"Thread/StartJoin", "NQThread", "std::thread", "", 1.10},
                                         {"Thread/Sleep", "NQThread::sleep", "sleep_until", "late_med_us", 1.10},
                                         {"Thread/Sleep", "NQThread::sleep", "sleep_until", "late_p99_us", 0},
                                     });
}
