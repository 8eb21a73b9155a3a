// Background queue: drain time of many tiny heap-allocated workers handed over by 1 and by 4 producers, beside a
// hand-written single-consumer queue, moodycamel's BlockingConcurrentQueue with one consumer,
// boost::asio::thread_pool(1) and tbb::task_arena(1); the cost of one hand-over while the consumer is busy, and
// while it waits idle; the latency from a hand-over to its worker's start, also when the caller keeps the consumer's
// core busy; and the threads a trickle of hand-overs starts.
#include "RatioReport.h"

#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <oneapi/tbb/task_arena.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Workers handed over per timed drain.
long drainCount() { return tarnnq_bench::quickRun() ? 10000 : 1000000; }

std::atomic<long> ran{0};
// Distinct threads that ran at least one worker (a thread-local mark tells a new thread from an old one, even when
// the system reuses the old one's identifier).
std::atomic<long> consumerThreads{0};

inline void noteThread() {
  thread_local bool seen = false;
  if (!seen) {
    seen = true;
    consumerThreads.fetch_add(1, std::memory_order_relaxed);
  }
}

// The tiny worker every queue runs: count, and remember the thread.
class Tiny : public NQIThreadWorker {
public:
  void start() override {
    noteThread();
    ran.fetch_add(1, std::memory_order_relaxed);
  }
  void stop() override {}
};

void waitForRan(long count) {
  while (ran.load(std::memory_order_acquire) < count) {
    std::this_thread::yield();
  }
}

// Producer threads that stay parked between timed rounds, so thread creation is never timed.
class Producers {
public:
  Producers(int count, std::function<void(long)> handOver) : handOverMany(std::move(handOver)) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] { run(); });
    }
  }
  Producers(const Producers&) = delete;
  Producers& operator=(const Producers&) = delete;
  ~Producers() {
    quit.store(true);
    generation.fetch_add(1);
    for (auto& thread : threads) {
      thread.join();
    }
  }

  // Every producer hands over `each` workers; returns at once.
  void go(long each) {
    perProducer.store(each);
    generation.fetch_add(1);
  }

private:
  void run() {
    long seen = 0;
    for (;;) {
      long now;
      while ((now = generation.load()) == seen) {
        std::this_thread::yield();
      }
      seen = now;
      if (quit.load()) {
        return;
      }
      handOverMany(perProducer.load());
    }
  }

  std::function<void(long)> handOverMany;
  std::atomic<long> generation{0};
  std::atomic<long> perProducer{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
};

// One drain benchmark: `handOver` gives one fresh Tiny to the queue under test.
template <typename HandOver>
void drain(benchmark::State& state, HandOver handOver) {
  const int producers = static_cast<int>(state.range(0));
  const long total = drainCount();
  const long each = total / producers;
  Producers pool(producers, [&](long n) {
    for (long i = 0; i < n; ++i) {
      handOver();
    }
  });
  consumerThreads.store(0);
  long drained = 0;
  for (auto _ : state) {
    ran.store(0);
    const auto begin = std::chrono::steady_clock::now();
    pool.go(each);
    waitForRan(each * producers);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    drained += each * producers;
  }
  state.SetItemsProcessed(drained);
  state.counters["threads_per_M"] = static_cast<double>(consumerThreads.load()) * 1e6 / static_cast<double>(drained);
}

// The hand-written anchor: std::deque + std::mutex + std::condition_variable, one consumer thread.
class HandQueue {
public:
  HandQueue() : consumer([this] { run(); }) {}
  HandQueue(const HandQueue&) = delete;
  HandQueue& operator=(const HandQueue&) = delete;
  ~HandQueue() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      quit = true;
    }
    wake.notify_one();
    consumer.join();
  }
  void push(std::unique_ptr<NQIThreadWorker> worker) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      tasks.push_back(std::move(worker));
    }
    wake.notify_one();
  }

private:
  void run() {
    for (;;) {
      std::unique_ptr<NQIThreadWorker> worker;
      {
        std::unique_lock<std::mutex> guard(mutex);
        wake.wait(guard, [this] { return quit || !tasks.empty(); });
        if (tasks.empty()) {
          return;
        }
        worker = std::move(tasks.front());
        tasks.pop_front();
      }
      worker->start();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<NQIThreadWorker>> tasks;
  bool quit = false;
  std::thread consumer;
};

// moodycamel's BlockingConcurrentQueue with one consumer thread that runs and destroys each worker.
class MoodycamelQueue {
public:
  MoodycamelQueue() : consumer([this] { run(); }) {}
  MoodycamelQueue(const MoodycamelQueue&) = delete;
  MoodycamelQueue& operator=(const MoodycamelQueue&) = delete;
  ~MoodycamelQueue() {
    tasks.enqueue(nullptr); // the end
    consumer.join();
  }
  void push(std::unique_ptr<NQIThreadWorker> worker) { tasks.enqueue(worker.release()); }

private:
  void run() {
    for (;;) {
      NQIThreadWorker* worker = nullptr;
      tasks.wait_dequeue(worker);
      if (worker == nullptr) {
        return;
      }
      worker->start();
      delete worker;
    }
  }

  moodycamel::BlockingConcurrentQueue<NQIThreadWorker*> tasks;
  std::thread consumer;
};

// Sets the process-wide queue's idle time for as long as it exists.
class TaskQueueIdleTime {
public:
  explicit TaskQueueIdleTime(std::chrono::milliseconds idle) { setTaskQueueIdleTime(idle); }
  TaskQueueIdleTime(const TaskQueueIdleTime&) = delete;
  TaskQueueIdleTime& operator=(const TaskQueueIdleTime&) = delete;
  ~TaskQueueIdleTime() { setTaskQueueIdleTime(std::chrono::milliseconds(0)); }
};

void BM_Drain_ExecuteTaskLater(benchmark::State& state) {
  drain(state, [] { executeTaskLater(std::make_unique<Tiny>()); });
}

void BM_Drain_ExecuteTaskLaterIdle(benchmark::State& state) {
  TaskQueueIdleTime idle(std::chrono::seconds(1));
  drain(state, [] { executeTaskLater(std::make_unique<Tiny>()); });
}

void BM_Drain_Moodycamel(benchmark::State& state) {
  MoodycamelQueue queue;
  drain(state, [&] { queue.push(std::make_unique<Tiny>()); });
}

void BM_Drain_HandWrittenQueue(benchmark::State& state) {
  HandQueue queue;
  drain(state, [&] { queue.push(std::make_unique<Tiny>()); });
}

void BM_Drain_AsioThreadPool1(benchmark::State& state) {
  boost::asio::thread_pool pool(1);
  drain(state, [&] {
    Tiny* worker = new Tiny;
    boost::asio::post(pool, [worker] {
      worker->start();
      delete worker;
    });
  });
  pool.join();
}

void BM_Drain_TbbTaskArena1(benchmark::State& state) {
  tbb::task_arena arena(1);
  drain(state, [&] {
    Tiny* worker = new Tiny;
    arena.enqueue([worker] {
      worker->start();
      delete worker;
    });
  });
}

// A serial queue of the benchmark's own: the same implementation as the process-wide queue.
void BM_Drain_NQSerialQueue(benchmark::State& state) {
  NQSerialQueue queue("bench queue");
  drain(state, [&] { queue.executeLater(std::make_unique<Tiny>()); });
}

BENCHMARK(BM_Drain_ExecuteTaskLater)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_ExecuteTaskLaterIdle)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_Moodycamel)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_NQSerialQueue)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_HandWrittenQueue)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_AsioThreadPool1)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain_TbbTaskArena1)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// One hand-over while the consumer is busy with a long worker: the cost a caller pays when a thread is running.
std::atomic<bool> releaseBlocker{false};

class Blocker : public NQIThreadWorker {
public:
  void start() override {
    while (!releaseBlocker.load()) {
      std::this_thread::yield();
    }
    ran.fetch_add(1, std::memory_order_relaxed);
  }
  void stop() override {}
};

template <typename HandOverBlocker, typename HandOver>
void callWhileBusy(benchmark::State& state, HandOverBlocker handOverBlocker, HandOver handOver) {
  ran.store(0);
  releaseBlocker.store(false);
  handOverBlocker();
  long calls = 0;
  for (auto _ : state) {
    handOver();
    ++calls;
  }
  releaseBlocker.store(true);
  waitForRan(calls + 1);
  state.SetItemsProcessed(calls);
}

void BM_Call_ExecuteTaskLater(benchmark::State& state) {
  callWhileBusy(
      state, [] { executeTaskLater(std::make_unique<Blocker>()); }, [] { executeTaskLater(std::make_unique<Tiny>()); });
}

void BM_Call_HandWrittenQueue(benchmark::State& state) {
  HandQueue queue;
  callWhileBusy(
      state, [&] { queue.push(std::make_unique<Blocker>()); }, [&] { queue.push(std::make_unique<Tiny>()); });
}

void BM_Call_AsioThreadPool1(benchmark::State& state) {
  boost::asio::thread_pool pool(1);
  auto post = [&](NQIThreadWorker* worker) {
    boost::asio::post(pool, [worker] {
      worker->start();
      delete worker;
    });
  };
  callWhileBusy(
      state, [&] { post(new Blocker); }, [&] { post(new Tiny); });
  pool.join();
}

void BM_Call_TbbTaskArena1(benchmark::State& state) {
  tbb::task_arena arena(1);
  auto enqueue = [&](NQIThreadWorker* worker) {
    arena.enqueue([worker] {
      worker->start();
      delete worker;
    });
  };
  callWhileBusy(
      state, [&] { enqueue(new Blocker); }, [&] { enqueue(new Tiny); });
}

BENCHMARK(BM_Call_ExecuteTaskLater);
BENCHMARK(BM_Call_HandWrittenQueue);
BENCHMARK(BM_Call_AsioThreadPool1);
BENCHMARK(BM_Call_TbbTaskArena1);

// ---- hand-over to a waiting consumer, and the start latency ------------------------------------------------------
//
// Each round hands one worker to a consumer that waits for work (asleep in the kernel: the round begins only once
// the consumer has gone back to waiting, some 200 us after the previous worker ran) and times two things: the
// hand-over call itself in the caller (`Idle`) and the time from just before the call to the worker's first
// instruction (`Start`). Busy: the caller and the consumer share one core, and the caller keeps it busy (it spins)
// until the worker has started, so the consumer runs only when the system preempts the caller.

std::atomic<std::int64_t> startedAt{0};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Stamp : public NQIThreadWorker {
public:
  void start() override { startedAt.store(nowNs(), std::memory_order_release); }
  void stop() override {}
};

// Pins the calling thread to one core of those it may use (the last) while it exists; threads it starts in the
// meantime inherit that core.
class OnOneCore {
public:
  explicit OnOneCore(bool pin) : pinned(pin) {
    if (!pinned) {
      return;
    }
    pthread_getaffinity_np(pthread_self(), sizeof(before), &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;
  ~OnOneCore() {
    if (pinned) {
      pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
    }
  }

private:
  bool pinned;
  cpu_set_t before{};
};

enum class Measure { CallCost, StartLatency };

template <typename Queue, typename HandOver>
void toWaitingConsumer(benchmark::State& state, Measure measure, bool busy, HandOver handOver) {
  OnOneCore core(busy);
  Queue queue; // its consumer, if it starts one here, shares the core
  // One round before the clock runs, so that every consumer thread exists (ours start at the first hand-over).
  startedAt.store(0);
  handOver(queue, std::make_unique<Stamp>());
  while (startedAt.load(std::memory_order_acquire) == 0) {
    std::this_thread::yield();
  }
  std::vector<double> samples; // microseconds, one a round
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    startedAt.store(0);
    std::unique_ptr<NQIThreadWorker> worker = std::make_unique<Stamp>();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::microseconds(50)); // the consumer goes back to waiting
    }
    const std::int64_t before = nowNs();
    handOver(queue, std::move(worker));
    const std::int64_t after = nowNs();
    std::int64_t started;
    while ((started = startedAt.load(std::memory_order_acquire)) == 0) {
      if (!busy) {
        std::this_thread::yield();
      }
    }
    const std::int64_t measured = measure == Measure::CallCost ? after - before : started - before;
    state.SetIterationTime(static_cast<double>(measured) * 1e-9);
    samples.push_back(static_cast<double>(measured) * 1e-3);
  }
  // A round now and then waits for the system (the machine is shared): the mean follows those, the median does not.
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p90_us"] = samples[samples.size() * 9 / 10];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  state.counters["max_us"] = samples.back();
  state.counters["over100us"] = static_cast<double>(std::count_if(samples.begin(), samples.end(), [](double v) { return v > 100; }));
  state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()));
}

// The queues under test as types that toWaitingConsumer makes: each starts its consumer at first use or when made.
struct SerialQueueDefault {
  NQSerialQueue queue{"bench queue"};
};
struct ProcessQueueIdle {
  TaskQueueIdleTime idle{std::chrono::seconds(1)};
};

void serialHandOver(SerialQueueDefault& q, std::unique_ptr<NQIThreadWorker>&& w) { q.queue.executeLater(std::move(w)); }
void processHandOver(ProcessQueueIdle&, std::unique_ptr<NQIThreadWorker>&& w) { executeTaskLater(std::move(w)); }
void handPush(HandQueue& q, std::unique_ptr<NQIThreadWorker>&& w) { q.push(std::move(w)); }

void BM_Idle_NQSerialQueue(benchmark::State& s) {
  toWaitingConsumer<SerialQueueDefault>(s, Measure::CallCost, false, serialHandOver);
}
void BM_Idle_ExecuteTaskLaterIdle(benchmark::State& s) {
  toWaitingConsumer<ProcessQueueIdle>(s, Measure::CallCost, false, processHandOver);
}
void BM_Idle_HandWrittenQueue(benchmark::State& s) {
  toWaitingConsumer<HandQueue>(s, Measure::CallCost, false, handPush);
}
void BM_Start_NQSerialQueue(benchmark::State& s) {
  toWaitingConsumer<SerialQueueDefault>(s, Measure::StartLatency, false, serialHandOver);
}
void BM_Start_HandWrittenQueue(benchmark::State& s) {
  toWaitingConsumer<HandQueue>(s, Measure::StartLatency, false, handPush);
}
void BM_StartBusy_NQSerialQueue(benchmark::State& s) {
  toWaitingConsumer<SerialQueueDefault>(s, Measure::StartLatency, true, serialHandOver);
}
void BM_StartBusy_HandWrittenQueue(benchmark::State& s) {
  toWaitingConsumer<HandQueue>(s, Measure::StartLatency, true, handPush);
}

BENCHMARK(BM_Idle_NQSerialQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Idle_ExecuteTaskLaterIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Idle_HandWrittenQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Start_NQSerialQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Start_HandWrittenQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartBusy_NQSerialQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartBusy_HandWrittenQueue)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---- a trickle ---------------------------------------------------------------------------------------------------
//
// One hand-over every 2 ms for 2 s (1,000 of them) to an NQSerialQueue: the threads it starts (a thread-local mark
// counts each new thread), with the default idle time and with none.

void trickle(benchmark::State& state, std::chrono::milliseconds idle) {
  for (auto _ : state) {
    consumerThreads.store(0);
    ran.store(0);
    {
      NQSerialQueue queue("trickle", idle);
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < 1000; ++i) {
        next += std::chrono::milliseconds(2);
        std::this_thread::sleep_until(next);
        queue.executeLater(std::make_unique<Tiny>());
      }
    }
    state.counters["threads_started"] = static_cast<double>(consumerThreads.load());
  }
}

void BM_Trickle_NQSerialQueueDefaultIdle(benchmark::State& s) { trickle(s, NQSerialQueue::defaultIdleTime); }
void BM_Trickle_NQSerialQueueNoIdle(benchmark::State& s) { trickle(s, std::chrono::milliseconds(0)); }

BENCHMARK(BM_Trickle_NQSerialQueueDefaultIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trickle_NQSerialQueueNoIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- waiting for an idle queue ---------------------------------------------------------------------------------
//
// waitForTaskQueue on a queue with nothing to do, beside what a caller would write without it: a std::promise set
// by a worker handed through the queue, and a wait on its future.

void BM_Wait_WaitForTaskQueueIdle(benchmark::State& state) {
  (void)waitForTaskQueue(std::chrono::seconds(10)); // whatever ran before has drained
  for (auto _ : state) {
    benchmark::DoNotOptimize(waitForTaskQueue(std::chrono::seconds(10)));
  }
}
BENCHMARK(BM_Wait_WaitForTaskQueueIdle);

void BM_Wait_PromiseFutureRoundTrip(benchmark::State& state) {
  (void)waitForTaskQueue(std::chrono::seconds(10)); // start from an idle queue
  for (auto _ : state) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    executeTaskLater([done] { done->set_value(); });
    finished.wait();
  }
}
BENCHMARK(BM_Wait_PromiseFutureRoundTrip);

} // namespace

int main(int argc, char** argv) {
  std::vector<tarnnq_bench::Comparison> comparisons;
  for (const char* anchor : {"HandWrittenQueue", "AsioThreadPool1", "TbbTaskArena1"}) {
    comparisons.push_back({"", "BM_Drain_ExecuteTaskLater", std::string("BM_Drain_") + anchor, "", 0});
  }
  for (const char* anchor : {"HandWrittenQueue", "AsioThreadPool1", "TbbTaskArena1"}) {
    comparisons.push_back({"", "BM_Call_ExecuteTaskLater", std::string("BM_Call_") + anchor, "", 0});
  }
  // The serial queue shares the process-wide queue's implementation: it should drain as fast, and faster than the
  // hand-written queue and asio's pool.
  comparisons.push_back({"", "BM_Drain_NQSerialQueue", "BM_Drain_ExecuteTaskLater", "", 1.05});
  comparisons.push_back({"", "BM_Drain_NQSerialQueue", "BM_Drain_AsioThreadPool1", "", 1.0});
  comparisons.push_back({"", "BM_Wait_WaitForTaskQueueIdle", "BM_Wait_PromiseFutureRoundTrip", "", 1.0});
  // A queue whose thread stays: as fast as the hand-written queue and near moodycamel's, with 1 and 4 producers.
  for (const char* ours : {"BM_Drain_NQSerialQueue", "BM_Drain_ExecuteTaskLaterIdle"}) {
    comparisons.push_back({"", ours, "BM_Drain_HandWrittenQueue", "", 0.9});
    comparisons.push_back({"", ours, "BM_Drain_Moodycamel", "", 1.5});
  }
  // One round's figure is its median over the rounds (the time columns are means, which a rare stall moves).
  comparisons.push_back({"", "BM_Idle_NQSerialQueue", "BM_Idle_HandWrittenQueue", "median_us", 1.2});
  comparisons.push_back({"", "BM_Idle_ExecuteTaskLaterIdle", "BM_Idle_HandWrittenQueue", "median_us", 1.2});
  comparisons.push_back({"", "BM_Start_NQSerialQueue", "BM_Start_HandWrittenQueue", "median_us", 1.2});
  comparisons.push_back({"", "BM_StartBusy_NQSerialQueue", "BM_StartBusy_HandWrittenQueue", "median_us", 1.2});
  return tarnnq_bench::runWithRatios(argc, argv, comparisons);
}
