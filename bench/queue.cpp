// Background queue: drain time of many tiny heap-allocated workers handed over by 1 and by 4 producers, beside a
// hand-written single-consumer queue, boost::asio::thread_pool(1) and tbb::task_arena(1); and the cost of one
// hand-over while the consumer is busy.
#include "RatioReport.h"

#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <oneapi/tbb/task_arena.h>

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

void BM_Drain_ExecuteTaskLater(benchmark::State& state) {
  drain(state, [] { executeTaskLater(std::make_unique<Tiny>()); });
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

// ---- waiting for an idle queue ---------------------------------------------------------------------------------
//
// waitForTaskQueue on a queue with nothing to do, beside what a caller would write without it: a std::promise set
// by a worker handed through the queue, and a wait on its future.

void BM_Wait_WaitForTaskQueueIdle(benchmark::State& state) {
  waitForTaskQueue(std::chrono::seconds(10)); // whatever ran before has drained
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
  comparisons.push_back({"", "BM_Drain_NQSerialQueue", "BM_Drain_HandWrittenQueue", "", 1.0});
  comparisons.push_back({"", "BM_Drain_NQSerialQueue", "BM_Drain_AsioThreadPool1", "", 1.0});
  comparisons.push_back({"", "BM_Wait_WaitForTaskQueueIdle", "BM_Wait_PromiseFutureRoundTrip", "", 1.0});
  return tarnnq_bench::runWithRatios(argc, argv, comparisons);
}
