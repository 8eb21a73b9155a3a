// The serial queue a caller owns: the contract it shares with the process-wide queue (one typed suite over both), and
// what only it does: its own named thread, and a destructor that runs everything before it returns.
#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include "QueueProbes.h"
#include <support/Gate.h>
#include <support/SystemThreadName.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;
using std::chrono::milliseconds;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;

namespace {

constexpr milliseconds generousWait = std::chrono::seconds(60);

// Holds no state: every instance forwards to the same process-wide queue, which outlives the test.
// A test must therefore wait for its workers before the locals they capture go away.
struct ProcessWide {
  void handOver(std::unique_ptr<NQIThreadWorker>&& w) { executeTaskLater(std::move(w)); }
  void handOver(std::function<void()> f) { executeTaskLater(std::move(f)); }
  bool wait(milliseconds timeout) { return waitForTaskQueue(timeout); }
};

// Gives each test a fresh queue with the same three operations, so the typed suite can use either
// kind unchanged.
struct Owned {
  NQSerialQueue queue{"test queue"};
  void handOver(std::unique_ptr<NQIThreadWorker>&& w) { queue.executeLater(std::move(w)); }
  void handOver(std::function<void()> f) { queue.executeLater(std::move(f)); }
  bool wait(milliseconds timeout) { return queue.waitForIdle(timeout); }
};

template <typename Queue>
class SerialQueueContract : public ::testing::Test {
protected:
  // Tests have to write this->queue, since the base class depends on the type parameter and a bare
  // name would not be looked up there.
  Queue queue;
};

using QueueKinds = ::testing::Types<ProcessWide, Owned>;
TYPED_TEST_SUITE(SerialQueueContract, QueueKinds);

TYPED_TEST(SerialQueueContract, RunsInHandOverOrderOneAtATimeOnOneThreadDestroyingEachBeforeTheNext) {
  EventLog log;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread::id> threads(40);
  for (int i = 0; i < 20; ++i) {
    this->queue.handOver(probe(
        [&, i] {
          overlapped = overlapped || inside.fetch_add(1) != 0;
          threads[static_cast<std::size_t>(2 * i)] = std::this_thread::get_id();
          log.add("run " + std::to_string(i));
          inside.fetch_sub(1);
        },
        [&, i] {
          threads[static_cast<std::size_t>(2 * i + 1)] = std::this_thread::get_id();
          log.add("destroy " + std::to_string(i));
        }));
  }
  ASSERT_TRUE(this->queue.wait(generousWait));
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back("run " + std::to_string(i));
    expected.push_back("destroy " + std::to_string(i));
  }
  EXPECT_EQ(log.snapshot(), expected);
  EXPECT_FALSE(overlapped.load());
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TYPED_TEST(SerialQueueContract, AWorkerQueuesItsFollowerBehindThoseWaitingAndWaitingCoversIt) {
  EventLog log;
  Gate release;
  GateOpener opener(release);
  this->queue.handOver([&] {
    release.wait();
    log.add("first");
    this->queue.handOver([&] { log.add("follower"); });
  });
  this->queue.handOver([&] { log.add("second"); });
  release.open();
  ASSERT_TRUE(this->queue.wait(generousWait));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"first", "second", "follower"}));
}

TYPED_TEST(SerialQueueContract, EmptyHandOversAreRefusedAndWaitingFromAWorkerIsALogicError) {
  EXPECT_THROW(this->queue.handOver(std::unique_ptr<NQIThreadWorker>()), std::invalid_argument);
  EXPECT_THROW(this->queue.handOver(std::function<void()>()), std::invalid_argument);
  std::atomic<int> outcome{0};
  this->queue.handOver([&] {
    try {
      this->queue.wait(milliseconds(0));
      outcome.store(2);
    } catch (const std::logic_error&) {
      outcome.store(1);
    }
  });
  ASSERT_TRUE(this->queue.wait(generousWait));
  EXPECT_EQ(outcome.load(), 1);
}

// Three generations, each queued by the one before from the queue's thread. The first is held until the waiter
// sleeps; the second is still held when the first's end wakes the waiter, and is let go only once the waiter has gone
// back to sleep; the third is queued by the second. The wait covers all three.
TYPED_TEST(SerialQueueContract, WaitingCoversWorkQueuedInTurnAlsoWorkStillRunningWhenTheWaiterWakes) {
  SleepCounter sleeps;
  Gate first;
  Gate second;
  GateOpener openFirst(first);
  GateOpener openSecond(second);
  std::atomic<int> destroyed{0}; // the latest generation run and destroyed
  std::atomic<bool> returned{false};
  this->queue.handOver(probe(
      [&] {
        first.wait();
        this->queue.handOver(probe(
            [&] {
              second.wait();
              this->queue.handOver(probe([] {}, [&] { destroyed.store(3); }));
            },
            [&] { destroyed.store(2); }));
      },
      [&] { destroyed.store(1); }));
  std::thread opener([&] {
    waitUntil([&] { return waiterSleeps.load() >= 1 || returned.load(); });
    first.open();
    waitUntil([&] { return waiterSleeps.load() >= 2 || returned.load(); }); // woken by the first's end, asleep again
    second.open();
  });
  const bool drained = this->queue.wait(generousWait);
  const int seen = destroyed.load();
  returned.store(true);
  opener.join();
  EXPECT_TRUE(drained);
  EXPECT_EQ(seen, 3);
}

std::string systemName() { return testsupport::systemThreadName(); }

TEST(NQSerialQueue, ItsThreadCarriesTheConstructorsName) {
  NQSerialQueue queue("importer thread of ours");
  std::string seen;
  queue.executeLater([&] { seen = systemName(); });
  ASSERT_TRUE(queue.waitForIdle(generousWait));
  EXPECT_EQ(seen, testsupport::systemKeepsWholeNames ? "importer thread of ours" : "importer thread");
}

TEST(NQSerialQueue, TheDestructorRunsEverythingQueuedThenJoinsItsThread) {
  EventLog log;
  Gate release;
  // Declared outside the block, like the log and the gate, because the queue's thread uses them
  // until the destructor has joined it.
  std::atomic<bool> threadEnded{false};
  {
    NQSerialQueue queue;
    queue.executeLater([&] {
      release.wait();
      thisThread().endedFlag = &threadEnded; // raised as the queue's thread ends
      log.add("first");
      // This may run when the destructor has already begun, so the queue must still accept and run
      // work handed over by its own worker at that point.
      queue.executeLater([&] { log.add("queued by the first"); });
    });
    // Queued while the first worker is held at the gate, so these three come before the one it
    // adds itself.
    for (int i = 0; i < 3; ++i) {
      queue.executeLater(probe([&, i] { log.add(std::to_string(i)); }));
    }
    release.open(); // the destructor below waits for all of it
  }
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"first", "0", "1", "2", "queued by the first"}));
  EXPECT_TRUE(threadEnded.load()); // joined: the thread had ended when the destructor returned
}

// A worker that destroys its own queue: the destructor cannot wait for the thread it runs on, so it returns at once;
// the thread runs what is still queued (also what the worker queued before), and the queue's remains are destroyed
// on the process-wide queue's thread once it has ended.
TEST(NQSerialQueue, AWorkerMayDestroyItsOwnQueueAndWhatIsQueuedStillRuns) {
  EventLog log;
  Gate release;
  GateOpener opener(release);
  std::atomic<bool> threadEnded{false};
  auto* queue = new NQSerialQueue("self-ending");
  queue->executeLater([&, queue] {
    release.wait();
    thisThread().endedFlag = &threadEnded;
    log.add("first");
    queue->executeLater([&] { log.add("queued by the first"); });
    delete queue;
    log.add("destructor returned");
  });
  for (int i = 0; i < 3; ++i) {
    queue->executeLater(probe([&, i] { log.add(std::to_string(i)); }, [&, i] { log.add("~" + std::to_string(i)); }));
  }
  release.open();
  ASSERT_TRUE(waitUntil([&] { return threadEnded.load(); }));
  ASSERT_TRUE(waitForTaskQueue(generousWait)); // the remains, handed over as the thread ended
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"first", "destructor returned", "0", "~0", "1", "~1", "2", "~2",
                                                      "queued by the first"}));
}

// Each hand-over of a trickle comes once the thread waits idle: every one runs on the thread of the first.
TEST(NQSerialQueue, AThreadWaitingIdleRunsTheNextHandOverItself) {
  IdleCounter idles;
  NQSerialQueue queue("idle queue", std::chrono::hours(1));
  std::vector<int> runsOnThread;
  for (int i = 1; i <= 5; ++i) {
    queue.executeLater([&] { runsOnThread.push_back(++thisThread().workersRun); });
    ASSERT_TRUE(waitUntil([&] { return threadIdles.load() >= i; })) << "hand-over " << i;
  }
  ASSERT_TRUE(queue.waitForIdle(generousWait));
  EXPECT_EQ(runsOnThread, (std::vector<int>{1, 2, 3, 4, 5}));
}

// With an idle time of zero the thread ends as it finds the queue empty: each hand-over after that starts a new one.
TEST(NQSerialQueue, AnIdleTimeOfZeroStartsAFreshThreadForEachBurst) {
  NQSerialQueue queue("on demand", milliseconds(0));
  std::vector<int> runsOnThread;
  for (int i = 0; i < 3; ++i) {
    auto* ended = new std::atomic<bool>(false); // left allocated if the thread never ends, as in QueueProbes.h
    queue.executeLater([&, ended] {
      runsOnThread.push_back(++thisThread().workersRun);
      thisThread().endedFlag = ended;
    });
    ASSERT_TRUE(waitUntil([ended] { return ended->load(); })) << "burst " << i;
    delete ended;
  }
  EXPECT_EQ(runsOnThread, (std::vector<int>{1, 1, 1}));
}

// The destructor does not wait for an idle thread's time: it wakes the thread, which ends at once, and joins it.
TEST(NQSerialQueue, TheDestructorEndsAnIdleThreadAtOnce) {
  IdleCounter idles;
  std::atomic<bool> threadEnded{false};
  auto queue = std::make_unique<NQSerialQueue>("idle queue", std::chrono::minutes(2));
  queue->executeLater([&] { thisThread().endedFlag = &threadEnded; });
  ASSERT_TRUE(waitUntil([&] { return threadIdles.load() >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  queue.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(threadEnded.load());
  EXPECT_LT(took, std::chrono::seconds(60)); // the idle time is two minutes
}

TEST(NQSerialQueue, TwoQueuesRunSideBySide) {
  NQSerialQueue a("queue a");
  NQSerialQueue b("queue b");
  Gate aRunning;
  Gate release;
  GateOpener opener(release);
  a.executeLater([&] {
    aRunning.open();
    release.wait();
  });
  ASSERT_TRUE(aRunning.wait());
  std::atomic<bool> bRan{false};
  b.executeLater([&] { bRan.store(true); });
  EXPECT_TRUE(b.waitForIdle(generousWait)); // while a's worker still holds a's thread
  EXPECT_TRUE(bRan.load());
  EXPECT_FALSE(a.waitForIdle(milliseconds(0)));
  release.open();
  EXPECT_TRUE(a.waitForIdle(generousWait));
}

} // namespace
