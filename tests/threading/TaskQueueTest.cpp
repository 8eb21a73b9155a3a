// The background queue: where, in which order and on how many threads handed-over workers run.
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "QueueProbes.h"
#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
