/*
 * Runs NQThread and NQSelfContainedThread through start, stop, join and destruction, and checks
 * what their workers saw. The workers report through atomics and gates, so a test can wait for a
 * known state, such as a worker held inside its start, instead of guessing with a delay. An
 * NQThread is given a pointer to a worker that the test keeps, so the worker is declared first and
 * outlives it; an NQSelfContainedThread destroys its worker itself. The later tests cover thread
 * names, joins from the wrong thread, timed joins and the length of sleeps.
 */
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <support/DeathTest.h>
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
    // Null unless a test asks for the check. The answer is stored before the started gate opens,
    // so a test that has passed that gate finds it settled.
    if (watched != nullptr) {
      sawCurrent.store(watched->isCurrent());
    }
    started.open();
    if (waits) {
      release.wait();
    }
    // The last step of start: a count of 1 right after a join or a destructor shows that the
    // caller waited for the whole run.
    returned.fetch_add(1);
  }
  void stop() override {
    // Counted before the gate opens, so a run released by this stop cannot end with the count
    // still missing.
    stops.fetch_add(1);
    release.open();
  }

  bool waits;
  // A plain pointer that the worker's thread reads, so it must be set before the thread starts.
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
  // Opening the gate only lets the worker go on; without this join the run might not have ended
  // when isRunning is checked.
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
  // The release gate was opened above and is not closed again, so this run passes it without help.
  // The earlier start during the run was dropped, not queued, which is why the total is 2 and not
  // 3.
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
  // Begins as true, so the check below fails unless the other thread really stored false.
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
  // Checked while the thread object still exists, so the one stop comes from the call above and
  // not from the destructor.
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
    // Polls instead of joining, so the destructor meets a run that has ended but that no one has
    // joined.
    ASSERT_TRUE(waitUntil([&] { return !finished.isRunning(); }));
  }
  EXPECT_EQ(worker.stops.load(), 0);
  EXPECT_EQ(worker.returned.load(), 1);
}

TEST(NQSelfContainedThread, DestroysItsWorkerOnlyAfterTheRunHasEnded) {
  // Lives in the test's frame and not in the worker, because the results are read after the thread
  // has destroyed the worker.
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
    // Copies the flag at the moment of destruction: a worker destroyed while its start was still
    // waiting would store false here.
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
  // The lambda's copy of the token keeps the int alive for as long as the worker exists. Once the
  // test drops its own reference, the weak pointer expires only if the worker and its lambda are
  // gone too.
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
  // gtest runs this block in a child process, so the end of that process leaves the test run
  // alive. The join keeps the child waiting until the worker has thrown, and the text is matched
  // against the child's error output.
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

// Names, misuse, timed joins and sleep durations.
namespace {

// The calling thread's name as the operating system shows it.
std::string systemName() { return testsupport::systemThreadName(); }

struct NameCase {
  const char* label;
  std::string given;
  std::string shown; // where the system keeps 15 bytes (Linux); a system that keeps more shows `given`
};

// Printed by its fields: gtest would otherwise dump the struct's bytes, the strings' unused buffer included.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label << ": \"" << c.given << "\""; }

class NQThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NQThreadName, ShowsFromTheWorkersFirstInstructionCutAtACharacterBoundary) {
  std::string seen;
  NQSimpleThreadWorker worker([&] { seen = systemName(); });
  NQThread thread(&worker);
  // The name is given while the thread is idle, so the run that follows starts with it.
  thread.setName(GetParam().given);
  thread.start();
  thread.join();
  EXPECT_EQ(seen, testsupport::systemKeepsWholeNames ? GetParam().given : GetParam().shown);
  EXPECT_EQ(thread.getName(), GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NQThreadName,
    ::testing::Values(NameCase{"Short", "loader", "loader"},
                      NameCase{"FifteenBytes", "abcdefghijklmno", "abcdefghijklmno"},
                      NameCase{"Longer", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"},
                      // 14 ASCII bytes, then a two-byte character that does not fit.
                      NameCase{"TwoByteCut", "abcdefghijklmn\xc3\xb6", "abcdefghijklmn"},
                      // 13 ASCII bytes, then a three-byte character (the euro sign) that does not fit.
                      NameCase{"ThreeByteCut", "abcdefghijklm\xe2\x82\xac", "abcdefghijklm"},
                      NameCase{"TwoByteFits", "abcdefghijklm\xc3\xb6", "abcdefghijklm\xc3\xb6"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(NQThreadName, TheLibrarysOwnThreadsCarryNames) {
  std::string queueName;
  executeTaskLater([&] { queueName = systemName(); });
  // The task writes queueName on the queue's thread through a reference, so the string may be read
  // only after this wait has succeeded.
  ASSERT_TRUE(waitForTaskQueue(std::chrono::seconds(60)));
  EXPECT_EQ(queueName, "NQTaskQueue");

  testsupport::Gate called;
  std::string timerName;
  NQCallbackTimer timer(
      0,
      [&] {
        if (!called.isOpen()) {
          timerName = systemName();
          called.open();
        }
      },
      true);
  timer.start();
  ASSERT_TRUE(called.wait());
  timer.stop();
  EXPECT_EQ(timerName, "NQCallbackTimer");
}

TEST(NQThread, JoinFromItsOwnWorkerIsALogicErrorAndTheRunGoesOn) {
  NQThread* self = nullptr;
  std::atomic<int> outcome{0}; // 1: logic_error, 2: returned
  testsupport::Gate stored;
  // Outcome 1 needs the exception, 2 would mean that join returned, and 0 that the worker never
  // got that far.
  NQSimpleThreadWorker worker([&] {
    stored.wait(); // `self` is set before the worker looks at it
    try {
      self->join();
      outcome.store(2);
    } catch (const std::logic_error&) {
      outcome.store(1);
    }
  });
  NQThread thread(&worker);
  self = &thread;
  thread.start();
  stored.open();
  thread.join();
  EXPECT_EQ(outcome.load(), 1);
}

} // namespace

namespace {

TEST(NQThreadTimedJoin, FalseWhileTheRunGoesOnTrueOnceItEnded) {
  testsupport::Gate release;
  testsupport::GateOpener opener(release);
  NQSimpleThreadWorker worker([&] { release.wait(); });
  NQThread thread(&worker);
  EXPECT_TRUE(thread.join(std::chrono::milliseconds(0))); // idle
  thread.start();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread.join(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
  EXPECT_TRUE(thread.isRunning());
  release.open();
  // The 60 s are only a limit for a failing test; the call returns as soon as the run ends.
  EXPECT_TRUE(thread.join(std::chrono::seconds(60)));
  EXPECT_FALSE(thread.isRunning());
  EXPECT_TRUE(thread.join(std::chrono::milliseconds(0))); // finished
}

// Even a zero timeout is refused: the call throws instead of answering false for a run that is
// still going on.
TEST(NQThreadTimedJoin, FromItsOwnWorkerIsALogicError) {
  NQThread* self = nullptr;
  std::atomic<int> outcome{0};
  testsupport::Gate stored;
  NQSimpleThreadWorker worker([&] {
    stored.wait();
    try {
      (void)self->join(std::chrono::milliseconds(0));
      outcome.store(2);
    } catch (const std::logic_error&) {
      outcome.store(1);
    }
  });
  NQThread thread(&worker);
  self = &thread;
  thread.start();
  stored.open();
  thread.join();
  EXPECT_EQ(outcome.load(), 1);
}

TEST(NQThreadSleepDuration, NeverReturnsEarlyAndZeroOrNegativeReturnsAtOnce) {
  using std::chrono::steady_clock;
  // Generic, so the same check takes whole and fractional durations in their own units.
  const auto check = [](auto duration) {
    const auto before = steady_clock::now();
    NQThread::sleep(duration);
    EXPECT_GE(steady_clock::now() - before, duration);
  };
  check(std::chrono::microseconds(300));
  check(std::chrono::duration<double, std::milli>(1.5));
  check(std::chrono::milliseconds(2));
  NQThread::sleep(std::chrono::milliseconds(0));
  NQThread::sleep(std::chrono::seconds(-1));
}

} // namespace

// NQThread::sleep.
namespace {

using Clock = std::chrono::steady_clock;

TEST(NQThreadSleep, ZeroReturnsWithoutSleeping) {
  const auto before = Clock::now();
  NQThread::sleep(0);
  // The 50 ms leave room for scheduling delays.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(50));
}

TEST(NQThreadSleep, NeverReturnsEarlyOnTheSteadyClock) {
  // Five lengths, five rounds each: at least 5 * 43 = 215 ms in all. The upper bound is loose for
  // busy machines, yet 10 ms taken as 10 s would exceed its 5.01 s.
  for (unsigned long ms : {1UL, 2UL, 5UL, 10UL, 25UL}) {
    for (int round = 0; round < 5; ++round) {
      const auto before = Clock::now();
      NQThread::sleep(ms);
      const auto slept = Clock::now() - before;
      EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms";
      EXPECT_LT(slept, std::chrono::milliseconds(ms) + std::chrono::seconds(5)) << ms << " ms";
    }
  }
}

} // namespace
