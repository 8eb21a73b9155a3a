// The background queue under load: bursts that hit the moment a queue thread decides to end, and many producers
// at once. Bounded in count so that a ThreadSanitizer build on two cores still finishes in seconds.
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "QueueProbes.h"
#include <support/Rounds.h>
#include <support/Sanitizers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;

namespace {

// On a slow runner (support/Rounds.h), and under AddressSanitizer, whose every thread start and end (the
// bursts' queue threads) costs many times its native one too, the counts are smaller.
#if defined(TARNNQ_TEST_UNDER_ASAN)
const bool slowedDown = true;
#else
const bool slowedDown = testsupport::onSlowRunner();
#endif

void spinFor(std::chrono::nanoseconds gap) {
  const auto end = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// One worker per burst, handed over after a random short gap once the previous one has run: the gaps land the call
// on every phase of the previous queue thread's end (still destroying its worker, finding the queue empty, returning,
// gone), most of them within the first microseconds, where a queue thread decides to end. Each worker must run
// without any further call, so the test waits for it (spinning, to react within nanoseconds) before the next.
TEST(TaskQueueStress, EveryWorkerOfABurstRunsWithoutAFurtherCall) {
  // Shortened, still 750 bursts of each kind of gap below, the first ones of the full run's random gaps.
  const int bursts = slowedDown ? 3000 : 20000;
  std::mt19937 random(12345);
  // Mostly within the few hundred nanoseconds in which the previous queue thread decides to end.
  std::uniform_int_distribution<int> tinyGapNs(0, 400);
  std::uniform_int_distribution<int> shortGapNs(0, 3000);
  std::uniform_int_distribution<int> longGapNs(0, 60000);
  std::atomic<int> ran{0};
  std::atomic<int> onCaller{0};
  const auto caller = std::this_thread::get_id();
  auto makeWorker = [&] {
    return probe([&] {
      if (std::this_thread::get_id() == caller) {
        onCaller.fetch_add(1);
      }
      ran.fetch_add(1);
    });
  };
  std::unique_ptr<NQIThreadWorker> next = makeWorker(); // made in advance, so the hand-over itself is quick
  for (int burst = 1; burst <= bursts; ++burst) {
    executeTaskLater(std::move(next));
    next = makeWorker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() != burst) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "burst " << burst << " was left waiting";
    }
    const int kind = burst % 4;
    spinFor(std::chrono::nanoseconds(kind < 2    ? tinyGapNs(random)
                                     : kind == 2 ? shortGapNs(random)
                                                 : longGapNs(random)));
  }
  EXPECT_EQ(onCaller.load(), 0);
}

// Several producers hand over tens of thousands of workers each (some of them delete operations, some handed over
// after a pause so that queue threads come and go): every worker runs exactly once, each producer's workers in its
// order, and never two at the same time.
TEST(TaskQueueStress, ManyProducersExactlyOnceInProducerOrderNeverOverlapping) {
  const int producers = 4;
  const int perProducer = slowedDown ? 25000 : 50000;
  std::vector<std::vector<int>> seen(producers, std::vector<int>(perProducer, 0)); // run counts, per worker
  std::vector<int> next(producers, 0);                                             // next expected per producer
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> outOfOrder{0};
  std::atomic<int> done{0};
  auto run = [&](int producer, int sequence) {
    if (running.fetch_add(1) != 0) {
      overlaps.fetch_add(1);
    }
    ++seen[producer][sequence];
    if (next[producer] != sequence) {
      outOfOrder.fetch_add(1);
    }
    next[producer] = sequence + 1;
    running.fetch_sub(1);
    done.fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        if (i % 7 == 3) {
          NQMemory::delayedDelete(probeOperation([&run, p, i] { run(p, i); }));
        } else {
          executeTaskLater(probe([&run, p, i] { run(p, i); }));
        }
        if (i % 2000 == 1999) {
          spinFor(std::chrono::microseconds(200)); // often long enough for the queue to drain and its thread to end
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load() < producers * perProducer && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(done.load(), producers * perProducer);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(outOfOrder.load(), 0);
  for (int p = 0; p < producers; ++p) {
    for (int i = 0; i < perProducer; ++i) {
      ASSERT_EQ(seen[p][i], 1) << "producer " << p << " worker " << i;
    }
  }
}

// Forks while the queue thread works through a long batch of tiny workers, so that forks land inside every step of a
// batch (taking a worker out, running it, destroying it, freeing the list's blocks). Each child gets a working queue
// and must not touch what the parent's queue thread was changing: every hundredth child runs a hand-over of its own,
// the others end at once; a child that reads or frees the parent's nodes crashes, or under AddressSanitizer reports
// and fails.
TEST(TaskQueueStress, ForksDuringBatchesLeaveEachChildAWorkingQueueOfItsOwn) {
#if QUEUE_FORKED_CHILD_STARTS_THREADS
  // Shortened where the counts are (under AddressSanitizer each fork also copies the mappings of its shadow memory),
  // still five children that hand work over and hundreds forked inside a batch: a child that takes over the
  // parent's batch fails within its first few forks.
  const int forks = slowedDown ? 500 : 2000;
  const int perBatch = 4096;
#if defined(TARNNQ_TEST_UNDER_ASAN)
  constexpr bool asanBuild = true;
#else
  constexpr bool asanBuild = false;
#endif
  int failed = 0;
  for (int f = 0; f < forks; ++f) {
    const bool handsOver = f % 100 == 0;
    // The queue thread takes every waiting worker at once: hold it until all of them wait, so they form one batch.
    std::atomic<bool> go{false};
    std::atomic<bool> holding{false};
    std::atomic<int> ran{0};
    executeTaskLater(probe([&] {
      holding.store(true);
      while (!go.load()) {
        std::this_thread::yield();
      }
    }));
    for (int i = 0; i < perBatch; ++i) {
      executeTaskLater(probe([&] { ran.fetch_add(1); }));
    }
    if (handsOver && asanBuild) {
      // This AddressSanitizer runtime does not hold its allocator's locks across fork(): a child forked while the
      // queue thread frees a worker can inherit one of them taken for good, and its own queue thread then hangs in
      // its first allocation. So under it the children that hand work over fork while the queue thread waits in
      // the batch's first worker, which allocates nothing; the others still fork in the middle of the batch.
      while (!holding.load()) {
        std::this_thread::yield();
      }
    } else {
      go.store(true);
      while (ran.load() == 0) {
        std::this_thread::yield(); // the batch is under way
      }
    }
    const pid_t child = ::fork();
    go.store(true); // lets the parent's queue thread on, wherever it was held
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!handsOver) {
        ::_exit(0);
      }
      std::atomic<bool> childRan{false};
      executeTaskLater(probe([&] { childRan.store(true); }));
      const bool drained = waitForTaskQueue(std::chrono::seconds(30));
      ::_exit(!drained ? 2 : childRan.load() ? 0 : 3); // 2: its queue never drained; 3: drained without its worker
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
      ADD_FAILURE() << "child " << f << (WIFEXITED(status) ? " exited with " : " ended by signal ")
                    << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
    ASSERT_TRUE(waitForTaskQueue(std::chrono::seconds(60)));
  }
  EXPECT_EQ(failed, 0) << "of " << forks << " children";
#else
  GTEST_SKIP() << forkedChildCannotStartThreads;
#endif
}

} // namespace
