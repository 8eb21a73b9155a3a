// NQTerminationSignal: requests from outside the process (signals on Linux) and from inside it reach every waiter,
// a request before the wait is kept, and the last object puts back the handlers that were there before.
#include <TarnNqUtility/threading/NQTerminationSignal.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How a request is made: by the program itself, or (Linux) by a signal to the process or to one waiting thread.
enum class From { Request, SigInt, SigTerm };

void PrintTo(From from, std::ostream* os) {
  *os << (from == From::Request ? "request()" : from == From::SigInt ? "SIGINT" : "SIGTERM");
}

void make(From from, NQTerminationSignal& signal) {
  switch (from) {
  case From::Request:
    signal.request();
    break;
#if defined(__linux__)
  case From::SigInt:
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    break;
  case From::SigTerm:
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    break;
#else
  default:
    signal.request();
    break;
#endif
  }
}

std::vector<From> sources() {
#if defined(__linux__)
  return {From::Request, From::SigInt, From::SigTerm};
#else
  return {From::Request};
#endif
}

class NQTerminationSignalFrom : public ::testing::TestWithParam<From> {};

TEST_P(NQTerminationSignalFrom, ARequestBeforeTheWaitIsKeptAndSeenByEveryObject) {
  NQTerminationSignal first;
  NQTerminationSignal second;
  EXPECT_FALSE(first.requested());
  EXPECT_FALSE(first.waitFor(milliseconds(0)));
  make(GetParam(), second);
  // A signal to the process is handled before kill returns on this thread, or on another thread of the process:
  // wait for it with a bound.
  EXPECT_TRUE(first.waitFor(std::chrono::seconds(30)));
  EXPECT_TRUE(first.requested());
  EXPECT_TRUE(second.requested());
  first.wait(); // returns at once
  EXPECT_TRUE(second.waitFor(milliseconds(0)));
}

TEST_P(NQTerminationSignalFrom, WakesEveryThreadWaitingInWaitOrWaitFor) {
  NQTerminationSignal signal;
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      waiting.fetch_add(1);
      if (i == 0) {
        signal.wait();
        woken.fetch_add(1);
      } else if (signal.waitFor(std::chrono::hours(1))) {
        woken.fetch_add(1);
      }
    });
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.load() == 3; }));
  make(GetParam(), signal);
  for (std::thread& waiter : waiters) {
    waiter.join(); // a lost wake-up would keep one waiting for an hour (and the test's timeout ends it)
  }
  EXPECT_EQ(woken.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(Each, NQTerminationSignalFrom, ::testing::ValuesIn(sources()));

TEST(NQTerminationSignal, WaitForWithoutARequestIsFalseAndNotEarly) {
  NQTerminationSignal signal;
  const auto before = Clock::now();
  EXPECT_FALSE(signal.waitFor(milliseconds(50)));
  EXPECT_GE(Clock::now() - before, milliseconds(50));
  EXPECT_FALSE(signal.waitFor(milliseconds(-5)));
  EXPECT_FALSE(signal.requested());
}

TEST(NQTerminationSignal, TheNextObjectAfterTheLastOneStartsWithNoRequest) {
  {
    NQTerminationSignal signal;
    signal.request();
    EXPECT_TRUE(signal.requested());
  }
  NQTerminationSignal again;
  EXPECT_FALSE(again.requested());
}

#if defined(__linux__)
std::atomic<int> ownHandlerCalls{0};
void ownHandler(int) { ownHandlerCalls.fetch_add(1); }

TEST(NQTerminationSignal, TheLastObjectPutsBackTheHandlersThatWereThereBefore) {
  struct sigaction own {};
  own.sa_handler = ownHandler;
  ::sigemptyset(&own.sa_mask);
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  ASSERT_EQ(::sigaction(SIGINT, &own, &oldInt), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &own, &oldTerm), 0);
  auto handlerOf = [](int signo) {
    struct sigaction now {};
    ::sigaction(signo, nullptr, &now);
    return now.sa_handler;
  };
  {
    auto first = std::make_unique<NQTerminationSignal>();
    EXPECT_NE(handlerOf(SIGINT), &ownHandler);
    EXPECT_NE(handlerOf(SIGTERM), &ownHandler);
    {
      NQTerminationSignal second;
      first.reset(); // not the last: the library's handlers stay
      EXPECT_NE(handlerOf(SIGINT), &ownHandler);
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
      EXPECT_TRUE(second.waitFor(std::chrono::seconds(30)));
      EXPECT_EQ(ownHandlerCalls.load(), 0);
    }
  }
  EXPECT_EQ(handlerOf(SIGINT), &ownHandler);
  EXPECT_EQ(handlerOf(SIGTERM), &ownHandler);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(testsupport::waitUntil([] { return ownHandlerCalls.load() == 1; }));
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
}

// Whether the thread `tid` of this process sleeps in the kernel (state S in its stat line).
bool sleepingInTheKernel(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')'); // the name in brackets may hold spaces
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(NQTerminationSignal, ASignalLandingOnTheWaitingThreadItselfWakesIt) {
  NQTerminationSignal signal;
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    waiterTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    woken.store(signal.waitFor(std::chrono::hours(1)));
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return waiterTid.load() != 0; }));
  // The signal lands once the waiter sleeps in the kernel, inside its wait.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sleepingInTheKernel(waiterTid.load()); }));
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), waiterTid.load(), SIGTERM), 0);
  waiter.join();
  EXPECT_TRUE(woken.load());
}
#endif

} // namespace
