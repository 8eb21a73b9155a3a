// Thread names and the misuse a thread object reports.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <support/Gate.h>
#include <support/SystemThreadName.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// The calling thread's name as the operating system shows it.
std::string systemName() { return testsupport::systemThreadName(); }

// The label ends up in the test's name, so gtest needs it to be unique and free of spaces and
// punctuation.
struct NameCase {
  const char* label;
  std::string given;
  std::string shown; // where the system keeps 15 bytes (Linux); a system that keeps more shows `given`
};

// Printed by its fields: gtest would otherwise dump the struct's bytes, the strings' unused buffer included.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label << ": \"" << c.given << "\""; }

class NQThreadName : public ::testing::TestWithParam<NameCase> {};

// The worker runs on the named thread and writes what the system reports into seen; join orders
// that write before the read below. The two checks can expect different strings: the system may
// hold a shortened name, while getName gives back the whole one.
TEST_P(NQThreadName, ShowsFromTheWorkersFirstInstructionCutAtACharacterBoundary) {
  std::string seen;
  NQSimpleThreadWorker worker([&] { seen = systemName(); });
  NQThread thread(&worker);
  // Set before start, since the worker's one action is to read the name; set later, it could come
  // after that read.
  thread.setName(GetParam().given);
  thread.start();
  thread.join();
  EXPECT_EQ(seen, testsupport::systemKeepsWholeNames ? GetParam().given : GetParam().shown);
  EXPECT_EQ(thread.getName(), GetParam().given);
}

// The limit counts bytes, not characters: 13 + 2 = 15 fits whole, 14 + 2 = 16 drops the two-byte
// character and keeps 14, and 13 + 3 = 16 keeps 13, so no partial character is left.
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
  ASSERT_TRUE(waitForTaskQueue(std::chrono::seconds(60)));
  EXPECT_EQ(queueName, "NQTaskQueue");

  testsupport::Gate called;
  std::string timerName;
  NQCallbackTimer timer(
      0,
      [&] {
        // Only a call that finds the gate closed writes timerName. The gate opens after the write,
        // so the test finds the name complete once its wait succeeds, and later calls leave the
        // string alone.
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
  // A thread that joined itself would wait for its own end. The worker catches the exception here,
  // because one that escaped would end the process; the outer join then returns as after an
  // ordinary run.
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

TEST(NQCallbackTimer, StartAndStopFromItsOwnCallbackAreLogicErrorsAndChangeNothing) {
  NQCallbackTimer timer;
  std::atomic<int> refused{0};
  std::atomic<int> calls{0};
  timer.setInterval(0);
  timer.setTimeOutCallback([&] {
    // fetch_add returns the value before the addition, so only the first callback sees 0 and tries
    // both calls; each refusal adds 1, which gives the 2 expected at the end.
    if (calls.fetch_add(1) == 0) {
      try {
        timer.stop();
      } catch (const std::logic_error&) {
        refused.fetch_add(1);
      }
      try {
        timer.start();
      } catch (const std::logic_error&) {
        refused.fetch_add(1);
      }
    }
  });
  timer.start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() >= 3; })); // still running after the refusals
  EXPECT_TRUE(timer.isRunning());
  timer.stop();
  EXPECT_EQ(refused.load(), 2);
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
  // The gate is still closed, so the 30 ms run out and the result is false. Only a lower bound is
  // checked, as a busy machine may return later.
  EXPECT_FALSE(thread.join(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
  EXPECT_TRUE(thread.isRunning());
  release.open();
  EXPECT_TRUE(thread.join(std::chrono::seconds(60)));
  EXPECT_FALSE(thread.isRunning());
  EXPECT_TRUE(thread.join(std::chrono::milliseconds(0))); // finished
}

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
  // The comparison converts both sides to a common unit, so 1.5 ms is not rounded: a sleep cut to
  // whole milliseconds could end after 1 ms and would then fail here.
  const auto check = [](auto duration) {
    const auto before = steady_clock::now();
    NQThread::sleep(duration);
    EXPECT_GE(steady_clock::now() - before, duration);
  };
  check(std::chrono::microseconds(300));
  check(std::chrono::duration<double, std::milli>(1.5));
  check(std::chrono::milliseconds(2));
  NQThread::sleep(std::chrono::milliseconds(0));
  // A negative count turned into an unsigned one would become a huge sleep, so getting past this
  // line is itself the check.
  NQThread::sleep(std::chrono::seconds(-1));
}

} // namespace
