// The background queue: where, in which order and on how many threads handed-over workers run.
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include "QueueProbes.h"
#include <support/Gate.h>
#include <support/Sanitizers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;

namespace {

TEST(TaskQueue, RunsTheWorkerOnTheQueueThreadAndDestroysItThereBeforeTheNext) {
  EventLog log;
  std::mutex idsMutex;
  std::vector<std::thread::id> ids; // start and destruction of each worker, in turn
  auto record = [&](const std::string& event) {
    {
      std::lock_guard<std::mutex> guard(idsMutex);
      ids.push_back(std::this_thread::get_id());
    }
    log.add(event); // last: once the test has seen every event it ends
  };
  // The first worker holds the queue thread until both are queued: a thread that found the queue empty in between
  // would end, and the second would get a fresh one.
  testsupport::Gate bothQueued;
  for (int i = 1; i <= 2; ++i) {
    const std::string n = std::to_string(i);
    std::unique_ptr<NQIThreadWorker> worker = probe(
        [&, n, i] {
          if (i == 1) {
            bothQueued.wait();
          }
          record("start " + n);
        },
        [&, n] { record("destroy " + n); });
    executeTaskLater(std::move(worker));
    EXPECT_EQ(worker, nullptr); // the queue took it
  }
  bothQueued.open();
  ASSERT_TRUE(waitUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"start 1", "destroy 1", "start 2", "destroy 2"}));
  std::lock_guard<std::mutex> guard(idsMutex);
  for (const auto& id : ids) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, ids.front()); // one burst, one thread
  }
}

TEST(TaskQueue, RunsWorkersInHandOverOrderOneAtATime) {
  constexpr int count = 2000;
  std::vector<int> order; // touched by one worker at a time only, which is the point
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  for (int i = 0; i < count; ++i) {
    executeTaskLater(probe([&, i] {
      if (running.fetch_add(1) != 0) {
        overlaps.fetch_add(1);
      }
      order.push_back(i);
      running.fetch_sub(1);
      done.fetch_add(1);
    }));
  }
  ASSERT_TRUE(waitUntil([&] { return done.load() == count; }));
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

TEST(TaskQueue, CallsWhileTheQueueThreadRunsStartNoSecondThread) {
  Gate release;
  GateOpener opener(release);
  constexpr int followers = 100;
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  std::atomic<int> firstCount{0};
  std::atomic<int> lastCount{0};
  std::atomic<int> done{0};
  auto note = [&] {
    std::lock_guard<std::mutex> guard(idsMutex);
    ids.push_back(std::this_thread::get_id());
    lastCount.store(++thisThread().workersRun);
    done.fetch_add(1);
  };
  executeTaskLater(probe([&] {
    release.wait();
    note();
    firstCount.store(lastCount.load());
  }));
  for (int i = 0; i < followers; ++i) {
    executeTaskLater(probe(note));
  }
  release.open();
  ASSERT_TRUE(waitUntil([&] { return done.load() == followers + 1; }));
  EXPECT_EQ(lastCount.load(), firstCount.load() + followers); // all on the first one's thread
  std::lock_guard<std::mutex> guard(idsMutex);
  for (const auto& id : ids) {
    EXPECT_EQ(id, ids.front());
  }
}

TEST(TaskQueue, AWorkerQueuesItsFollowerBehindThoseAlreadyWaiting) {
  Gate release;
  GateOpener opener(release);
  EventLog log;
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  auto note = [&](const char* name) {
    {
      std::lock_guard<std::mutex> guard(idsMutex);
      ids.push_back(std::this_thread::get_id());
    }
    log.add(name); // last: once the test has seen every event it ends
  };
  executeTaskLater(probe([&] {
    release.wait();
    note("first");
    executeTaskLater(probe([&] { note("queued by first"); }));
    note("first returns");
  }));
  executeTaskLater(probe([&] { note("second"); }));
  executeTaskLater(probe([&] { note("third"); }));
  release.open();
  ASSERT_TRUE(waitUntil([&] { return log.size() == 5; }));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"first", "first returns", "second", "third", "queued by first"}));
  std::lock_guard<std::mutex> guard(idsMutex);
  for (const auto& id : ids) {
    EXPECT_EQ(id, ids.front());
  }
}

TEST(TaskQueue, EachBurstRunsOnAFreshNativeThreadThatEndsWhenTheQueueIsEmpty) {
  ASSERT_TRUE(waitForTheQueueThreadToEnd()); // whatever ran before this test
  for (int burst = 0; burst < 3; ++burst) {
    std::atomic<bool> threadEnded{false};
    std::atomic<int> runsOnThread{0};
    std::atomic<bool> ran{false};
    executeTaskLater(probe([&] {
      runsOnThread.store(++thisThread().workersRun);
      thisThread().endedFlag = &threadEnded;
      ran.store(true);
    }));
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_EQ(runsOnThread.load(), 1) << "burst " << burst << " ran on a thread that had run workers before";
    // The queue thread ends by itself once the queue is empty; no further call is needed for that.
    ASSERT_TRUE(waitUntil([&] { return threadEnded.load(); })) << "burst " << burst;
  }
}

} // namespace

// The background queue's hand-over checks, callables, waiting for the queue, and a forked child's queue.
using std::chrono::milliseconds;

namespace {

constexpr milliseconds generous = std::chrono::seconds(60);

struct EmptyHandOver {
  const char* name;
  std::function<void()> handOver;
};

class TaskQueueEmptyHandOver : public ::testing::TestWithParam<EmptyHandOver> {};

TEST_P(TaskQueueEmptyHandOver, IsRejectedAtOnceAndQueuesNothing) {
  EXPECT_THROW(GetParam().handOver(), std::invalid_argument);
  // Nothing was queued: the queue drains and goes on running what comes next.
  ASSERT_TRUE(waitForTaskQueue(generous));
  std::atomic<bool> ran{false};
  executeTaskLater([&ran] { ran.store(true); });
  ASSERT_TRUE(waitForTaskQueue(generous));
  EXPECT_TRUE(ran.load());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskQueueEmptyHandOver,
    ::testing::Values(
        EmptyHandOver{"Worker", [] { executeTaskLater(std::unique_ptr<NQIThreadWorker>()); }},
        EmptyHandOver{"DerivedWorker", [] { executeTaskLater(std::unique_ptr<Probe>()); }},
        EmptyHandOver{"Function", [] { executeTaskLater(std::function<void()>()); }},
        EmptyHandOver{"Operation", [] { NQMemory::delayedDelete(std::unique_ptr<INQDeleteOperation>()); }},
        EmptyHandOver{"DerivedOperation", [] { NQMemory::delayedDelete(std::unique_ptr<ProbeOperation>()); }}),
    [](const ::testing::TestParamInfo<EmptyHandOver>& info) { return std::string(info.param.name); });

// Logs its destruction and the thread it happens on.
struct DestructionMark {
  EventLog* log;
  std::thread::id* where;
  DestructionMark(EventLog* l, std::thread::id* w) : log(l), where(w) {}
  DestructionMark(const DestructionMark&) = delete;
  DestructionMark& operator=(const DestructionMark&) = delete;
  ~DestructionMark() {
    *where = std::this_thread::get_id();
    log->add("function destroyed");
  }
};

TEST(TaskQueue, ACallableRunsInHandOverOrderOnTheQueueThreadAndIsDestroyedThereBeforeTheNext) {
  EventLog log;
  std::thread::id ranOn;
  std::thread::id destroyedOn;
  std::thread::id nextOn;
  // The queue waits in the first worker until the test has dropped its own copy of the mark, so that the queue's
  // copy is the last one however soon the queue thread comes to the function.
  Gate release;
  GateOpener opener(release);
  executeTaskLater(probe([&] {
    release.wait();
    log.add("worker 1");
  }));
  auto mark = std::make_shared<DestructionMark>(&log, &destroyedOn);
  executeTaskLater([&, mark] {
    ranOn = std::this_thread::get_id();
    log.add("function");
  });
  mark.reset(); // the queue's copy is now the only one
  executeTaskLater(std::make_unique<Probe>([&] {
    nextOn = std::this_thread::get_id();
    log.add("worker 2");
  }));
  release.open();
  ASSERT_TRUE(waitForTaskQueue(generous));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"worker 1", "function", "function destroyed", "worker 2"}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(destroyedOn, ranOn);
  EXPECT_EQ(nextOn, ranOn);
}

TEST(TaskQueue, WaitingCoversWhatTheWaitedForWorkersQueueInTurn) {
  Gate release;
  GateOpener opener(release);
  std::atomic<bool> waiting{false};
  std::atomic<int> depth{0};
  executeTaskLater([&] { release.wait(); });
  // Each generation queues the next from the queue thread, after the wait below has begun (in most runs).
  std::function<void()> generation = [&] {
    if (depth.fetch_add(1) + 1 < 5) {
      executeTaskLater(generation);
    }
  };
  executeTaskLater(generation);
  std::thread releaser([&] {
    waitUntil([&] { return waiting.load(); });
    release.open();
  });
  waiting.store(true);
  const bool drained = waitForTaskQueue(generous);
  releaser.join();
  EXPECT_TRUE(drained);
  EXPECT_EQ(depth.load(), 5);
}

TEST(TaskQueue, WaitingEndsWithFalseWhenTheTimeoutPassesFirst) {
  Gate release;
  GateOpener opener(release);
  executeTaskLater([&] { release.wait(); });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForTaskQueue(milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(30));
  EXPECT_FALSE(waitForTaskQueue(milliseconds(0)));
  release.open();
  EXPECT_TRUE(waitForTaskQueue(generous));
  EXPECT_TRUE(waitForTaskQueue(milliseconds(0))); // idle: answers at once
}

TEST(TaskQueue, WaitingFromAWorkerOnTheQueueThreadIsALogicError) {
  std::atomic<int> outcome{0}; // 1: logic_error, 2: anything else
  executeTaskLater([&] {
    try {
      (void)waitForTaskQueue(milliseconds(0));
      outcome.store(2);
    } catch (const std::logic_error&) {
      outcome.store(1);
    }
  });
  ASSERT_TRUE(waitForTaskQueue(generous));
  EXPECT_EQ(outcome.load(), 1);
}

TEST(TaskQueue, ManyThreadsMayWaitAtOnce) {
  Gate release;
  GateOpener opener(release);
  std::atomic<int> ran{0};
  executeTaskLater([&] { release.wait(); });
  for (int i = 0; i < 100; ++i) {
    executeTaskLater([&] { ran.fetch_add(1); });
  }
  std::atomic<int> sawAll{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (waitForTaskQueue(generous) && ran.load() == 100) {
        sawAll.fetch_add(1);
      }
    });
  }
  release.open();
  for (auto& w : waiters) {
    w.join();
  }
  EXPECT_EQ(sawAll.load(), 4);
}

// With an idle time set, the process-wide queue's thread waits for the next hand-over instead of ending (each
// hand-over comes once it waits), waiting for the queue still covers what is handed over, and setting the time back
// to zero ends the waiting thread.
TEST(TaskQueueIdle, AThreadWaitingIdleRunsTheNextHandOverAndEndsWhenTheTimeIsSetToZero) {
  IdleCounter counting;
  setTaskQueueIdleTime(std::chrono::hours(1));
  std::vector<int> runsOnThread;
  auto* ended = new std::atomic<bool>(false); // left allocated if the thread never ends, as in QueueProbes.h
  for (int i = 1; i <= 5; ++i) {
    executeTaskLater([&, ended] {
      runsOnThread.push_back(++thisThread().workersRun);
      thisThread().endedFlag = ended;
    });
    ASSERT_TRUE(waitUntil([&] { return threadIdles.load() >= i; })) << "hand-over " << i;
  }
  EXPECT_TRUE(waitForTaskQueue(generous));
  setTaskQueueIdleTime(milliseconds(0));
  ASSERT_TRUE(waitUntil([ended] { return ended->load(); }));
  delete ended;
  EXPECT_EQ(runsOnThread, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A child forked while the parent's queue thread waits idle gets a queue of its own, and the parent's idle thread
// goes on serving the parent.
TEST(TaskQueueFork, AForkWhileTheQueueThreadWaitsIdleLeavesBothAWorkingQueue) {
#if QUEUE_FORKED_CHILD_STARTS_THREADS
  IdleCounter counting;
  setTaskQueueIdleTime(std::chrono::hours(1));
  int before = 0;
  executeTaskLater([&] { before = ++thisThread().workersRun; });
  ASSERT_TRUE(waitUntil([] { return threadIdles.load() >= 1; }));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> ran{false};
    executeTaskLater([&] { ran.store(true); });
    const bool drained = waitForTaskQueue(std::chrono::seconds(30));
    ::_exit(drained && ran.load() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  int after = 0;
  executeTaskLater([&] { after = ++thisThread().workersRun; });
  EXPECT_TRUE(waitForTaskQueue(generous));
  setTaskQueueIdleTime(milliseconds(0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(after, before + 1); // the same thread
#else
  GTEST_SKIP() << forkedChildCannotStartThreads;
#endif
}

// A child forked while the queue thread runs (and holds queued work) gets a working queue, and the parent's workers
// run once, in the parent.
TEST(TaskQueueFork, TheChildRunsItsOwnHandOversAndNoneOfTheParentsWorkers) {
#if QUEUE_FORKED_CHILD_STARTS_THREADS
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  Gate running;
  Gate release;
  GateOpener opener(release);
  executeTaskLater([&] {
    running.open();
    release.wait();
    (void)!::write(pipeEnds[1], "P", 1);
  });
  executeTaskLater([&] { (void)!::write(pipeEnds[1], "Q", 1); });
  ASSERT_TRUE(running.wait());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child only this thread exists; the queue thread and its gate wait are the parent's.
    std::atomic<bool> ran{false};
    executeTaskLater([&] {
      ran.store(true);
      (void)!::write(pipeEnds[1], "C", 1);
    });
    const bool drained = waitForTaskQueue(std::chrono::seconds(30));
    ::_exit(drained && ran.load() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  release.open();
  ASSERT_TRUE(waitForTaskQueue(generous));
  ::close(pipeEnds[1]);
  std::string written;
  char c;
  while (::read(pipeEnds[0], &c, 1) == 1) {
    written += c;
  }
  ::close(pipeEnds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(written, "CPQ"); // the child's worker ran (before the parent was released); the parent's ran once each
#else
  GTEST_SKIP() << forkedChildCannotStartThreads;
#endif
}

} // namespace
