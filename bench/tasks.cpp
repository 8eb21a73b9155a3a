// Incremental tasks and the callback timer, each beside its anchor.
//
// runIncrement on a task whose doWork does nothing, against what it replaces when written by hand: one
// std::mutex lock and unlock around two virtual calls. Ratio = ours / anchor time per increment.
//
// Timer lateness: for each callback, the time it began minus the time it was due (the end of the previous
// callback plus the interval), beside a loop that sleeps the same interval with std::this_thread::sleep_until
// and measures itself the same way. The two run in alternating rounds inside one benchmark so that both see the
// same machine load; the first call of every round is left out of both (ours would include starting a thread).
// Counters: median and 99th percentile lateness in microseconds for each; the report gives ours / anchor for both.
// The same lateness beside a Boost.Asio steady_timer re-armed from its handler for the previous handler's end plus
// the interval (an io_context run on a thread of its own), rounds alternating likewise.
//
// Fixed-rate drift: a FixedRate timer at 1 ms for 10,000 periods; drift = when the call due at the 10,000th period
// began minus that due time (the start plus 10,000 intervals), in periods; the calls it made meanwhile (periods it
// had to skip under load are missing). A Repeating timer over the same time is shown beside it: each of its periods
// adds its call's lateness, so it falls behind by whole periods.
#include "RatioReport.h"

#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// ---- runIncrement --------------------------------------------------------------------------------------------

class NoopTask : public NQIncrementalTask {
public:
  void doWork() override {}
  int computeProgress() override { return 0; }
};

void BM_RunIncrement(benchmark::State& state) {
  NoopTask task;
  for (auto _ : state) {
    benchmark::DoNotOptimize(task.runIncrement());
  }
}
BENCHMARK(BM_RunIncrement);

} // namespace

// The hand-written anchor, with external linkage so that the compiler cannot prove the dynamic type and turn
// the virtual calls into direct ones.
struct HandWrittenStep {
  virtual ~HandWrittenStep() = default;
  virtual void doWork() = 0;
  virtual int computeProgress() = 0;
};
struct HandWrittenNoop : HandWrittenStep {
  void doWork() override {}
  int computeProgress() override { return 0; }
};

namespace {

// One increment written by hand: a lock around the two virtual calls a task makes.
template <typename Mutex>
void handWrittenIncrements(benchmark::State& state) {
  HandWrittenNoop noop;
  HandWrittenStep* step = &noop;
  Mutex mutex;
  int progress = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(step);
    mutex.lock();
    step->doWork();
    progress = step->computeProgress();
    mutex.unlock();
    benchmark::DoNotOptimize(progress);
  }
}

void BM_RunIncrement_Anchor_MutexAndTwoVirtualCalls(benchmark::State& state) {
  handWrittenIncrements<std::mutex>(state);
}
BENCHMARK(BM_RunIncrement_Anchor_MutexAndTwoVirtualCalls);

// Not an anchor: the same hand-written step around the library's own NQMutex (the lock every task holds), to
// show how much of the difference is the mutex rather than the task.
void BM_RunIncrement_Reference_NQMutexAndTwoVirtualCalls(benchmark::State& state) {
  handWrittenIncrements<NQMutex>(state);
}
BENCHMARK(BM_RunIncrement_Reference_NQMutexAndTwoVirtualCalls);

// ---- runToCompletion under pollers ------------------------------------------------------------------------------
//
// A task of `increments` steps of about 10 us of work each runs to completion while `pollers` threads call
// getProgress in a loop. Each benchmark alternates rounds with and without the pollers, so both see the same
// machine, and reports `slowdown` = time with pollers / time without. The anchor is the same loop written with a
// plain std::mutex (lock, 10 us of work, unlock) and pollers that lock, read and unlock in a loop.

using StepClock = std::chrono::steady_clock;

void busyFor(std::chrono::microseconds work) {
  const auto end = StepClock::now() + work;
  while (StepClock::now() < end) {
  }
}

constexpr std::chrono::microseconds stepWork{10};

class TenMicrosecondTask : public NQIncrementalTask {
public:
  explicit TenMicrosecondTask(int steps) : total(steps) {}
  void doWork() override {
    busyFor(stepWork);
    ++done;
  }
  int computeProgress() override { return done >= total ? 100 : static_cast<int>(100LL * done / total); }

private:
  const int total;
  int done = 0;
};

// Runs `run` once with `pollers` threads calling `poll` in a loop around it; returns the run's time in seconds.
template <typename Run, typename Poll>
double timedWithPollers(int pollers, Run run, Poll poll) {
  std::atomic<bool> stopPolling{false};
  std::atomic<int> polling{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&] {
      polling.fetch_add(1);
      while (!stopPolling.load(std::memory_order_relaxed)) {
        poll();
      }
    });
  }
  while (polling.load() < pollers) {
    std::this_thread::yield();
  }
  const auto start = StepClock::now();
  run();
  const double seconds = std::chrono::duration<double>(StepClock::now() - start).count();
  stopPolling.store(true);
  for (auto& t : threads) {
    t.join();
  }
  return seconds;
}

template <typename OneRound>
void pollerRounds(benchmark::State& state, OneRound oneRound) {
  const int pollers = static_cast<int>(state.range(0));
  const int rounds = tarnnq_bench::quickRun() ? 1 : 5;
  std::vector<double> with;
  std::vector<double> without;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      without.push_back(oneRound(0));
      with.push_back(oneRound(pollers));
    }
  }
  std::sort(with.begin(), with.end());
  std::sort(without.begin(), without.end());
  const double withMedian = with[with.size() / 2];
  const double withoutMedian = without[without.size() / 2];
  state.counters["slowdown"] = withMedian / withoutMedian;
  state.counters["with_ms"] = withMedian * 1e3;
  state.counters["without_ms"] = withoutMedian * 1e3;
}

int pollerIncrements() { return tarnnq_bench::quickRun() ? 200 : 2000; }

void BM_RunToCompletionUnderPollers(benchmark::State& state) {
  pollerRounds(state, [](int pollers) {
    TenMicrosecondTask task(pollerIncrements());
    return timedWithPollers(
        pollers, [&] { task.runToCompletion(); }, [&] { benchmark::DoNotOptimize(task.getProgress()); });
  });
}
BENCHMARK(BM_RunToCompletionUnderPollers)
    ->Arg(0)
    ->Arg(2)
    ->Arg(14)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RunToCompletionUnderPollers_Anchor_StdMutexLoop(benchmark::State& state) {
  pollerRounds(state, [](int pollers) {
    std::mutex mutex;
    int progress = 0;
    const int steps = pollerIncrements();
    return timedWithPollers(
        pollers,
        [&] {
          for (int done = 0; done < steps;) {
            std::lock_guard<std::mutex> guard(mutex);
            busyFor(stepWork);
            ++done;
            progress = static_cast<int>(100LL * done / steps);
          }
        },
        [&] {
          std::lock_guard<std::mutex> guard(mutex);
          benchmark::DoNotOptimize(progress);
        });
  });
}
BENCHMARK(BM_RunToCompletionUnderPollers_Anchor_StdMutexLoop)
    ->Arg(0)
    ->Arg(2)
    ->Arg(14)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- stopNow on a one-second timer -------------------------------------------------------------------------------
//
// The time stopNow takes on a running timer whose 1 s interval has just begun, beside a thread that sleeps the same
// interval on a condition variable and is interrupted through it (set a flag, notify, join). Manual time: only the
// stop is timed, not the start.

void BM_StopNowOneSecondTimer(benchmark::State& state) {
  for (auto _ : state) {
    NQCallbackTimer timer(std::chrono::seconds(1), [] {});
    timer.start();
    const auto begin = StepClock::now();
    timer.stopNow();
    state.SetIterationTime(std::chrono::duration<double>(StepClock::now() - begin).count());
  }
}
BENCHMARK(BM_StopNowOneSecondTimer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StopNowOneSecondTimer_Anchor_CondvarInterruptedSleep(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread sleeper([&] {
      std::unique_lock<std::mutex> guard(mutex);
      while (!stopping) {
        if (!wake.wait_for(guard, std::chrono::seconds(1), [&] { return stopping; })) {
          guard.unlock(); // the call the timer would make
          guard.lock();
        }
      }
    });
    const auto begin = StepClock::now();
    {
      std::lock_guard<std::mutex> guard(mutex);
      stopping = true;
    }
    wake.notify_all();
    sleeper.join();
    state.SetIterationTime(std::chrono::duration<double>(StepClock::now() - begin).count());
  }
}
BENCHMARK(BM_StopNowOneSecondTimer_Anchor_CondvarInterruptedSleep)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// ---- timer lateness ------------------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One round of the callback timer: `samples` callbacks after the first, each one's lateness appended to `out`.
void timerRound(std::chrono::milliseconds interval, int samples, std::vector<double>& out) {
  std::mutex mutex;
  std::condition_variable done;
  const int wanted = samples + 1;
  std::vector<Clock::time_point> began(static_cast<std::size_t>(wanted));
  std::vector<Clock::time_point> ended(static_cast<std::size_t>(wanted));
  int calls = 0; // touched only on the timer thread until `finished`
  bool finished = false;
  NQCallbackTimer timer(
      static_cast<int>(interval.count()),
      [&] {
        if (calls < wanted) {
          began[static_cast<std::size_t>(calls)] = Clock::now();
          ended[static_cast<std::size_t>(calls)] = Clock::now();
          if (++calls == wanted) {
            {
              std::lock_guard<std::mutex> guard(mutex);
              finished = true;
            }
            done.notify_one();
          }
        }
      },
      false);
  timer.start();
  {
    std::unique_lock<std::mutex> guard(mutex);
    done.wait(guard, [&] { return finished; });
  }
  timer.stop();
  for (std::size_t i = 1; i < began.size(); ++i) {
    out.push_back(micros(began[i] - (ended[i - 1] + interval)));
  }
}

// One round of the anchor: a loop that sleeps until the previous step's end plus the interval.
void sleepUntilRound(std::chrono::milliseconds interval, int samples, std::vector<double>& out) {
  Clock::time_point previousEnd = Clock::now();
  for (int i = 0; i <= samples; ++i) {
    const Clock::time_point due = previousEnd + interval;
    std::this_thread::sleep_until(due);
    const Clock::time_point now = Clock::now();
    if (i > 0) {
      out.push_back(micros(now - due));
    }
    previousEnd = Clock::now();
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The counters both lateness benchmarks report: median and 99th percentile of each side, in microseconds.
void reportLateness(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& anchor) {
  state.counters["ours_median_us"] = percentile(ours, 0.5);
  state.counters["anchor_median_us"] = percentile(anchor, 0.5);
  state.counters["ours_p99_us"] = percentile(ours, 0.99);
  state.counters["anchor_p99_us"] = percentile(anchor, 0.99);
  state.counters["samples_each"] = static_cast<double>(ours.size());
}

void BM_TimerLateness_VersusSleepUntilLoop(benchmark::State& state) {
  const std::chrono::milliseconds interval(state.range(0));
  int rounds = 0;
  int samples = 0;
  if (tarnnq_bench::quickRun()) {
    rounds = 1;
    samples = 3;
  } else if (interval.count() <= 1) {
    rounds = 10;
    samples = 100;
  } else if (interval.count() <= 10) {
    rounds = 5;
    samples = 40;
  } else {
    rounds = 4;
    samples = 8;
  }
  std::vector<double> ours;
  std::vector<double> anchor;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      sleepUntilRound(interval, samples, anchor);
      timerRound(interval, samples, ours);
    }
  }
  reportLateness(state, ours, anchor);
}
BENCHMARK(BM_TimerLateness_VersusSleepUntilLoop)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One round of the anchor: an asio steady_timer whose handler records its lateness and re-arms the timer for the
// handler's end plus the interval, on an io_context run by a thread of its own, like the callback timer's.
void asioRound(std::chrono::milliseconds interval, int samples, std::vector<double>& out) {
  boost::asio::io_context context;
  boost::asio::steady_timer timer(context);
  int calls = 0;
  Clock::time_point due = Clock::now() + interval;
  std::function<void(const boost::system::error_code&)> handler = [&](const boost::system::error_code& error) {
    if (error) {
      return;
    }
    const Clock::time_point began = Clock::now();
    if (calls > 0) {
      out.push_back(micros(began - due));
    }
    if (++calls > samples) {
      return;
    }
    due = Clock::now() + interval;
    timer.expires_at(due);
    timer.async_wait(handler);
  };
  timer.expires_at(due);
  timer.async_wait(handler);
  std::thread runner([&] { context.run(); });
  runner.join();
}

void BM_TimerLateness_VersusAsioSteadyTimer(benchmark::State& state) {
  const std::chrono::milliseconds interval(state.range(0));
  int rounds = 10;
  int samples = interval.count() <= 1 ? 200 : 50;
  if (tarnnq_bench::quickRun()) {
    rounds = 1;
    samples = 3;
  }
  std::vector<double> ours;
  std::vector<double> anchor;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      asioRound(interval, samples, anchor);
      timerRound(interval, samples, ours);
    }
  }
  reportLateness(state, ours, anchor);
}
BENCHMARK(BM_TimerLateness_VersusAsioSteadyTimer)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A timer at 1 ms in `mode` runs until `periods` intervals have passed since its start. Returns where the first
// call at or after that moment lies off the start's grid (start + k intervals), in periods, and in `calls` how
// many calls were made until then.
double offGridAtEnd(NQCallbackTimer::Mode mode, int periods, int& calls) {
  const std::chrono::milliseconds interval(1);
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int made = 0;
  Clock::time_point last;
  Clock::time_point start;
  NQCallbackTimer timer(
      interval,
      [&] {
        const Clock::time_point now = Clock::now();
        if (finished) {
          return;
        }
        ++made;
        if (now >= start + interval * periods) {
          last = now;
          {
            std::lock_guard<std::mutex> guard(mutex);
            finished = true;
          }
          done.notify_one();
        }
      },
      mode);
  start = Clock::now();
  timer.start(); // the fixed-rate grid starts here (a hair after `start`)
  {
    std::unique_lock<std::mutex> guard(mutex);
    done.wait(guard, [&] { return finished; });
  }
  timer.stopNow();
  calls = made;
  const double sinceStart = std::chrono::duration<double>(last - start) / interval;
  return sinceStart - static_cast<double>(periods);
}

void BM_TimerDrift(benchmark::State& state) {
  const int periods = tarnnq_bench::quickRun() ? 20 : 10000;
  double fixedRate = 0;
  double repeating = 0;
  int fixedCalls = 0;
  int repeatingCalls = 0;
  for (auto _ : state) {
    fixedRate = offGridAtEnd(NQCallbackTimer::Mode::FixedRate, periods, fixedCalls);
    repeating = offGridAtEnd(NQCallbackTimer::Mode::Repeating, periods, repeatingCalls);
  }
  // Fixed rate: how late the call due at the last period came; its calls keep to the grid, so periods missed under
  // load show as calls short of `periods`, not as drift. Repeating: each call's lateness adds up, so in the same
  // time it makes fewer calls; its drift is the periods it fell behind.
  state.counters["fixed_rate_drift_periods"] = fixedRate;
  state.counters["fixed_rate_calls"] = fixedCalls;
  state.counters["repeating_periods_behind"] = periods - repeatingCalls;
  state.counters["periods"] = periods;
  (void)repeating;
}
BENCHMARK(BM_TimerDrift)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  const std::string timer = "BM_TimerLateness_VersusSleepUntilLoop";
  const std::string asio = "BM_TimerLateness_VersusAsioSteadyTimer";
  return tarnnq_bench::runWithRatios(
      argc, argv,
      {
          {"", "BM_RunIncrement", "BM_RunIncrement_Anchor_MutexAndTwoVirtualCalls", "", 1.30},
          {"", "BM_RunIncrement", "BM_RunIncrement_Reference_NQMutexAndTwoVirtualCalls", "", 0},
          // Both sides of the timer's lateness come from one benchmark, which alternates them round by round.
          {"", timer, timer, "ours_median_us", 1.10, tarnnq_bench::Shown::Ratio, "anchor_median_us"},
          {"", timer, timer, "ours_p99_us", 0, tarnnq_bench::Shown::Ratio, "anchor_p99_us"},
          {"", asio, asio, "ours_median_us", 1.10, tarnnq_bench::Shown::Ratio, "anchor_median_us"},
          {"", asio, asio, "ours_p99_us", 1.10, tarnnq_bench::Shown::Ratio, "anchor_p99_us"},
          // How much pollers slow each side down, ours beside the plain std::mutex loop (ours' own bounds: at most
          // 2x with two pollers, 10x with fourteen; see the slowdown counter of each run).
          {"", "BM_RunToCompletionUnderPollers", "BM_RunToCompletionUnderPollers_Anchor_StdMutexLoop", "slowdown", 0},
          // stopNow's own bound is a median of at most 5 ms; the ratio is shown beside the anchor.
          {"", "BM_StopNowOneSecondTimer", "BM_StopNowOneSecondTimer_Anchor_CondvarInterruptedSleep", "", 0},
      });
}
