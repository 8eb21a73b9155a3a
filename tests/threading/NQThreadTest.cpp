#include <TarnNqUtility/threading/NQThread.h>

#include <support/DeathTest.h>
#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;

namespace {

// A worker that reports each start, waits at a gate while running (unless told not to), and counts stops.
// `stop` opens the gate, as a real interruptible worker would end its work.
class GatedWorker : public NQIThreadWorker {
public:
  explicit GatedWorker(bool waitAtGate = true) : waits(waitAtGate) {}
  void start() override {
    starts.fetch_add(1);
    if (watched != nullptr) {
      sawCurrent.store(watched->isCurrent());
    }
    started.open();
    if (waits) {
      release.wait();
    }
    returned.fetch_add(1);
  }
  void stop() override {
    stops.fetch_add(1);
    release.open();
  }

  bool waits;
  const NQThread* watched = nullptr;
  std::atomic<bool> sawCurrent{false};
  std::atomic<int> starts{0};
  std::atomic<int> returned{0};
  std::atomic<int> stops{0};
  Gate started;
  Gate release;
};

TEST(NQThread, IsRunningFromStartUntilTheWorkerReturns) {
  GatedWorker worker;
  GateOpener opener(worker.release);
  NQThread thread(&worker);
  EXPECT_FALSE(thread.isRunning());
  thread.start();
  EXPECT_TRUE(thread.isRunning()); // even before the worker has begun
  ASSERT_TRUE(worker.started.wait());
  EXPECT_TRUE(thread.isRunning());
  worker.release.open();
  thread.join();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(worker.returned.load(), 1);
}

TEST(NQThread, SecondStartDuringARunDoesNothingAndStartAfterTheRunRunsAgain) {
  GatedWorker worker;
  GateOpener opener(worker.release);
  NQThread thread(&worker);
  thread.start();
  ASSERT_TRUE(worker.started.wait());
  thread.start();
  worker.release.open();
  thread.join();
  EXPECT_EQ(worker.starts.load(), 1);
  thread.start(); // a fresh native thread, the same worker
  ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
  EXPECT_EQ(worker.starts.load(), 2);
  EXPECT_EQ(worker.stops.load(), 0);
}

TEST(NQThread, JoinReturnsAtOnceWhenNeverStartedOrFinished) {
  GatedWorker worker(false);
  NQThread thread(&worker);
  thread.join(); // never started
  thread.start();
  thread.join();
  thread.join(); // after the run
  EXPECT_EQ(worker.returned.load(), 1);
}

TEST(NQThread, IsCurrentOnlyInsideTheWorkerDuringARun) {
  GatedWorker worker(false);
  NQThread thread(&worker);
  worker.watched = &thread;
  EXPECT_FALSE(thread.isCurrent()); // before the first run
  thread.start();
  EXPECT_FALSE(thread.isCurrent()); // owner thread
  bool onOther = true;
  std::thread([&] { onOther = thread.isCurrent(); }).join();
  thread.join();
  EXPECT_FALSE(onOther);
  EXPECT_TRUE(worker.sawCurrent.load());
  EXPECT_FALSE(thread.isCurrent()); // after the run
}

TEST(NQThread, StopAlwaysForwardsToTheWorker) {
  GatedWorker worker;
  NQThread thread(&worker);
  thread.stop(); // never started
  EXPECT_EQ(worker.stops.load(), 1);
}

TEST(NQThread, DestroyingARunningThreadStopsOnceAndWaitsForTheWorker) {
  GatedWorker worker;
  GateOpener opener(worker.release);
  {
    NQThread thread(&worker);
    thread.start();
    ASSERT_TRUE(worker.started.wait());
  } // the destructor's stop opens the gate; it must wait for start to return
  EXPECT_EQ(worker.stops.load(), 1);
  EXPECT_EQ(worker.returned.load(), 1);
}

TEST(NQThread, DestroyingAFinishedOrIdleThreadCallsNoStop) {
  GatedWorker worker(false);
  { NQThread idle(&worker); }
  {
    NQThread finished(&worker);
    finished.start();
    ASSERT_TRUE(waitUntil([&] { return !finished.isRunning(); }));
  }
  EXPECT_EQ(worker.stops.load(), 0);
  EXPECT_EQ(worker.returned.load(), 1);
}

TEST(NQSelfContainedThread, DestroysItsWorkerOnlyAfterTheRunHasEnded) {
  struct Probe {
    std::atomic<bool> returned{false};
    std::atomic<bool> destroyedAfterReturn{false};
    std::atomic<int> stops{0};
    Gate started;
    Gate release;
  } probe;
  class OwnedWorker : public NQIThreadWorker {
  public:
    explicit OwnedWorker(Probe& p) : probe(p) {}
    ~OwnedWorker() override { probe.destroyedAfterReturn.store(probe.returned.load()); }
    void start() override {
      probe.started.open();
      probe.release.wait();
      probe.returned.store(true);
    }
    void stop() override {
      probe.stops.fetch_add(1);
      probe.release.open();
    }

  private:
    Probe& probe;
  };
  GateOpener opener(probe.release);
  {
    NQSelfContainedThread thread(new OwnedWorker(probe));
    thread.start();
    ASSERT_TRUE(probe.started.wait());
  }
  EXPECT_EQ(probe.stops.load(), 1);
  EXPECT_TRUE(probe.destroyedAfterReturn.load());
}

TEST(NQSelfContainedThread, NeverStartedStillDestroysItsWorker) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    NQSelfContainedThread thread(new NQSimpleThreadWorker([token] {}));
  }
  token.reset();
  EXPECT_TRUE(watch.expired());
}

// The runtime's terminate handler names the exception's message as it ends the process (libstdc++ after
// "what():", libc++abi after the exception's type), which tells this end from any other.
TEST(NQThreadDeathTest, AnExceptionEscapingTheWorkerEndsTheProcess) {
  testsupport::useDeathTestStyleThatRunsHere();
  EXPECT_DEATH(
      {
        NQSimpleThreadWorker worker([] { throw std::runtime_error("escaped from the worker"); });
        NQThread thread(&worker);
        thread.start();
        thread.join();
      },
      "escaped from the worker");
}

} // namespace
