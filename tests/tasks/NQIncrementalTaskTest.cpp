#include <TarnNqUtility/tasks/NQIncrementalTask.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <support/Gate.h>
#include <support/Pollers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;
using Status = NQIncrementalTask::Status;

namespace {

// The values index ScriptedTask's array of scripts, so they must run from 0 without gaps, and a
// new value needs a longer array. None has a slot that no hook reads, which lets a table row
// script None and change nothing.
enum class Hook { None, DoWork, ComputeProgress, CompleteWork, CancelWork };

// A task whose hooks count their calls and, when scripted, set a status through setStatus and/or throw.
class ScriptedTask : public NQIncrementalTask {
public:
  void doWork() override { act(Hook::DoWork, doWorkCalls); }
  int computeProgress() override {
    act(Hook::ComputeProgress, computeCalls);
    return progressToReport;
  }

  // What `hook` does on its next calls: set `sets` (if any), then throw (if told to).
  void script(Hook hook, std::optional<Status> sets, bool throws = false) {
    scripts[static_cast<int>(hook)] = {sets, throws};
  }
  void clearScripts() {
    for (auto& s : scripts) {
      s = {};
    }
  }
  void resetCounts() { doWorkCalls = computeCalls = completeCalls = cancelCalls = 0; }

  int progressToReport = 0;
  int doWorkCalls = 0;
  int computeCalls = 0;
  int completeCalls = 0;
  int cancelCalls = 0;

protected:
  void completeWork() override { act(Hook::CompleteWork, completeCalls); }
  void cancelWork() override { act(Hook::CancelWork, cancelCalls); }

private:
  struct Script {
    std::optional<Status> sets;
    bool throws = false;
  };
  // The call is counted before anything else, so a hook that throws still shows in its counter.
  // The status is set before the throw, which lets a case check that a status set by a failing
  // hook is kept.
  void act(Hook hook, int& calls) {
    ++calls;
    const Script& s = scripts[static_cast<int>(hook)];
    if (s.sets) {
      setStatus(*s.sets);
    }
    if (s.throws) {
      throw std::runtime_error("hook failed");
    }
  }

  Script scripts[5];
};

// Brings a fresh task to `status` through the task's own paths, then forgets the calls that took.
void bringTo(ScriptedTask& task, Status status) {
  switch (status) {
  case Status::InProgress:
    break;
  case Status::Cancelled:
    task.cancel();
    break;
  case Status::Failed:
    task.script(Hook::DoWork, Status::Failed);
    task.runIncrement();
    break;
  case Status::Completed:
    task.progressToReport = 100;
    task.runIncrement();
    break;
  }
  task.clearScripts();
  task.progressToReport = 0;
  task.resetCounts();
  ASSERT_EQ(task.getStatus(), status);
}

// Whether the stopwatch runs: the run time moves on between two reads a few milliseconds apart.
bool stopwatchRuns(NQIncrementalTask& task) {
  const double before = task.getRuntime();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(3); }));
  // The comparison is strict: a stopped stopwatch gives the same reading twice, so only a running
  // one passes.
  return task.getRuntime() > before;
}

// Whether another thread gets the task's lock (getStatus) within a generous deadline.
bool lockIsFree(NQIncrementalTask& task) {
  // The lock is tried from a second thread because a lock that its holder may take again would
  // seem free on this one.
  auto other = std::async(std::launch::async, [&] { return task.getStatus(); });
  const bool free = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!free) {
    ADD_FAILURE() << "the task's lock is still held";
    // A future from std::async waits in its destructor for its thread, so returning false here
    // would hang the test run instead of reporting the failure.
    std::terminate(); // the other thread would wait for ever
  }
  return free;
}

enum class Action { Increment, Cancel };

struct TransitionCase {
  const char* label;
  Status from;
  Action action;
  Hook hook; // the hook that sets `hookSets`
  std::optional<Status> hookSets;
  int progress; // what computeProgress returns
  Status expected;
  int doWork, compute, complete, cancelWork; // calls of each hook
  int storedProgress;                        // getProgress() afterwards
  bool stopwatchRunsAfter;
};

std::ostream& operator<<(std::ostream& out, const TransitionCase& c) { return out << c.label; }

constexpr auto IP = Status::InProgress;
constexpr auto CA = Status::Cancelled;
constexpr auto FA = Status::Failed;
constexpr auto CO = Status::Completed;
constexpr auto none = std::nullopt;

// Progress of 100 or more completes a task that is InProgress or Cancelled, and only then is
// completeWork called; Failed, or Completed set by an earlier hook, skips that step.
// computeProgress runs even when doWork has set Failed. Failed set by completeWork is kept, while
// InProgress set there is overwritten with Completed. cancel calls cancelWork from every status
// and turns all but Failed into Cancelled.
const TransitionCase transitionCases[] = {
    // label                           from action              hook                  sets  prog  expect  d  c  w  n
    // stored runs
    {"ProgressBelow100KeepsRunning", IP, Action::Increment, Hook::None, none, 99, IP, 1, 1, 0, 0, 99, true},
    {"NegativeProgressIsStored", IP, Action::Increment, Hook::None, none, -7, IP, 1, 1, 0, 0, -7, true},
    {"Progress100Completes", IP, Action::Increment, Hook::None, none, 100, CO, 1, 1, 1, 0, 100, false},
    {"Progress150Completes", IP, Action::Increment, Hook::None, none, 150, CO, 1, 1, 1, 0, 150, false},
    {"FailedByDoWorkBlocksCompletion", IP, Action::Increment, Hook::DoWork, FA, 100, FA, 1, 1, 0, 0, 100, false},
    {"FailedByComputeProgressBlocksCompletion", IP, Action::Increment, Hook::ComputeProgress, FA, 100, FA, 1, 1, 0, 0,
     100, false},
    {"CancelledByDoWorkStillCompletesAt100", IP, Action::Increment, Hook::DoWork, CA, 100, CO, 1, 1, 1, 0, 100, false},
    {"CancelledByDoWorkBelow100StaysCancelled", IP, Action::Increment, Hook::DoWork, CA, 50, CA, 1, 1, 0, 0, 50, false},
    {"CompletedByComputeProgressSkipsCompleteWork", IP, Action::Increment, Hook::ComputeProgress, CO, 100, CO, 1, 1, 0,
     0, 100, false},
    {"CompletedByDoWorkBelow100IsKept", IP, Action::Increment, Hook::DoWork, CO, 10, CO, 1, 1, 0, 0, 10, false},
    {"FailedByCompleteWorkStaysFailed", IP, Action::Increment, Hook::CompleteWork, FA, 100, FA, 1, 1, 1, 0, 100, false},
    {"InProgressByCompleteWorkStillCompletes", IP, Action::Increment, Hook::CompleteWork, IP, 100, CO, 1, 1, 1, 0, 100,
     false},
    {"NoIncrementWhenCancelled", CA, Action::Increment, Hook::None, none, 100, CA, 0, 0, 0, 0, 0, false},
    {"NoIncrementWhenFailed", FA, Action::Increment, Hook::None, none, 100, FA, 0, 0, 0, 0, 0, false},
    {"NoIncrementWhenCompleted", CO, Action::Increment, Hook::None, none, 100, CO, 0, 0, 0, 0, 0, false},
    {"CancelInProgress", IP, Action::Cancel, Hook::None, none, 0, CA, 0, 0, 0, 1, 0, false},
    {"CancelCancelled", CA, Action::Cancel, Hook::None, none, 0, CA, 0, 0, 0, 1, 0, false},
    {"CancelKeepsFailed", FA, Action::Cancel, Hook::None, none, 0, FA, 0, 0, 0, 1, 0, false},
    {"CancelTurnsCompletedIntoCancelled", CO, Action::Cancel, Hook::None, none, 0, CA, 0, 0, 0, 1, 0, false},
    {"FailedByCancelWorkStaysFailed", IP, Action::Cancel, Hook::CancelWork, FA, 0, FA, 0, 0, 0, 1, 0, false},
};

class IncrementalTaskTransition : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(IncrementalTaskTransition, FollowsTheTransitionTable) {
  const TransitionCase& c = GetParam();
  ScriptedTask task;
  bringTo(task, c.from);
  const int progressBefore = task.getProgress();
  if (c.from == IP) {
    task.runIncrement(); // the stopwatch runs from here on; progress 0, nothing completes
    task.resetCounts();
  }
  task.script(c.hook, c.hookSets);
  task.progressToReport = c.progress;
  if (c.action == Action::Increment) {
    EXPECT_EQ(task.runIncrement(), c.expected) << toString(c.expected);
  } else {
    task.cancel();
  }
  EXPECT_EQ(task.getStatus(), c.expected) << "expected " << toString(c.expected);
  EXPECT_EQ(task.doWorkCalls, c.doWork);
  EXPECT_EQ(task.computeCalls, c.compute);
  EXPECT_EQ(task.completeCalls, c.complete);
  EXPECT_EQ(task.cancelCalls, c.cancelWork);
  EXPECT_EQ(task.getProgress(), c.action == Action::Increment && c.doWork > 0 ? c.storedProgress : progressBefore);
  EXPECT_EQ(stopwatchRuns(task), c.stopwatchRunsAfter);
}

// The labels become part of the test names, so within a table they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, IncrementalTaskTransition, ::testing::ValuesIn(transitionCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NQIncrementalTask, NewTaskIsInProgressAtZeroWithAStoppedStopwatchReadingZero) {
  ScriptedTask task;
  EXPECT_EQ(task.getStatus(), Status::InProgress);
  EXPECT_EQ(task.getProgress(), 0);
  EXPECT_EQ(task.getRuntime(), 0.0);
  EXPECT_FALSE(stopwatchRuns(task));
  EXPECT_EQ(task.doWorkCalls + task.computeCalls + task.completeCalls + task.cancelCalls, 0);
}

TEST(NQIncrementalTask, CancelCallsCancelWorkOnEveryCall) {
  ScriptedTask task;
  task.cancel();
  task.cancel();
  EXPECT_EQ(task.cancelCalls, 2);
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
}

TEST(NQIncrementalTask, RunToCompletionRunsUntilCompletedAndReturnsAtOnceWhenNotInProgress) {
  class CountTo : public NQIncrementalTask {
  public:
    void doWork() override { ++steps; }
    // Ten steps give 10 * 10 = 100, which completes the task; the ninth, at 90, leaves it
    // InProgress.
    int computeProgress() override { return steps * 10; }
    int steps = 0;
  } task;
  task.runToCompletion();
  EXPECT_EQ(task.steps, 10);
  EXPECT_EQ(task.getStatus(), Status::Completed);
  task.runToCompletion(); // not InProgress: no further increment
  EXPECT_EQ(task.steps, 10);
}

TEST(NQIncrementalTask, RuntimeFreezesWhenTheStatusLeavesInProgressAndRestartsFromZero) {
  ScriptedTask task;
  task.runIncrement(); // starts the stopwatch
  // The frozen reading has to be far above what a fresh stopwatch is likely to show at the last
  // comparison, otherwise a restart from zero could not be told from a stopwatch that carried on.
  constexpr double enough = 500.0;
  ASSERT_TRUE(waitUntil([&] { return task.getRuntime() >= enough; }));
  // One increment leaves InProgress, which stops the stopwatch, and comes back to InProgress.
  task.script(Hook::DoWork, Status::Cancelled);
  // computeProgress runs after doWork in the same increment, so the task ends it InProgress with a
  // stopped stopwatch; the reported progress of 0 keeps completion out of the way.
  task.script(Hook::ComputeProgress, Status::InProgress);
  EXPECT_EQ(task.runIncrement(), Status::InProgress);
  const double frozen = task.getRuntime();
  EXPECT_GE(frozen, enough);
  EXPECT_FALSE(stopwatchRuns(task));
  // The next increment finds the stopwatch stopped while InProgress and starts it afresh.
  task.clearScripts();
  task.runIncrement();
  EXPECT_LT(task.getRuntime(), frozen);
  EXPECT_TRUE(stopwatchRuns(task));
}

struct ThrowCase {
  const char* label;
  Hook hook;
  std::optional<Status> setsBeforeThrowing;
  int progress;
  Status expected;
  int storedProgress;
  bool stopwatchRunsAfter;
};
std::ostream& operator<<(std::ostream& out, const ThrowCase& c) { return out << c.label; }

// The increment made before each case stores 40. A throw from doWork or computeProgress leaves
// that 40, while a throw from completeWork finds 100 already stored, because the progress is saved
// before completeWork is called. A status set just before the throw is kept, and the stopwatch
// stops only in the cases that leave InProgress.
const ThrowCase throwCases[] = {
    {"DoWork", Hook::DoWork, none, 100, IP, 40, true},
    {"DoWorkAfterSettingCancelled", Hook::DoWork, CA, 100, CA, 40, false},
    {"ComputeProgress", Hook::ComputeProgress, none, 100, IP, 40, true},
    {"CompleteWork", Hook::CompleteWork, none, 100, IP, 100, true},
    {"CompleteWorkAfterSettingFailed", Hook::CompleteWork, FA, 100, FA, 100, false},
    {"CancelWork", Hook::CancelWork, none, 0, IP, 40, true},
};

class IncrementalTaskHookThrows : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(IncrementalTaskHookThrows, LeavesTheLockFreeAndStatusAndProgressAsTheyWere) {
  const ThrowCase& c = GetParam();
  ScriptedTask task;
  task.progressToReport = 40;
  task.runIncrement();
  task.progressToReport = c.progress;
  task.script(c.hook, c.setsBeforeThrowing, true);
  if (c.hook == Hook::CancelWork) {
    EXPECT_THROW(task.cancel(), std::runtime_error);
  } else {
    EXPECT_THROW(task.runIncrement(), std::runtime_error);
  }
  EXPECT_TRUE(lockIsFree(task));
  EXPECT_EQ(task.getStatus(), c.expected) << "expected " << toString(c.expected);
  EXPECT_EQ(task.getProgress(), c.storedProgress);
  EXPECT_EQ(stopwatchRuns(task), c.stopwatchRunsAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, IncrementalTaskHookThrows, ::testing::ValuesIn(throwCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NQIncrementalTask, RunToCompletionPassesAHookExceptionOnWithTheLockFree) {
  ScriptedTask task;
  task.script(Hook::ComputeProgress, std::nullopt, true);
  EXPECT_THROW(task.runToCompletion(), std::runtime_error);
  EXPECT_TRUE(lockIsFree(task));
  EXPECT_EQ(task.getStatus(), Status::InProgress);
}

// A task that never reaches 100; its first increment waits at a gate so that the test can act while an
// increment is in progress.
class EndlessTask : public NQIncrementalTask {
public:
  void doWork() override {
    // fetch_add returns the count before the addition, so only the first increment sees 0 and
    // waits; later ones pass straight through.
    if (increments.fetch_add(1) == 0) {
      inFirstIncrement.open();
      release.wait();
    }
  }
  int computeProgress() override { return 1; }
  std::atomic<int> increments{0};
  std::atomic<int> cancels{0};
  Gate inFirstIncrement;
  Gate release;

protected:
  void cancelWork() override { cancels.fetch_add(1); }
};

TEST(NQIncrementalTask, CancelFromAnotherThreadEndsRunToCompletionAfterTheIncrementInProgress) {
  EndlessTask task;
  GateOpener opener(task.release);
  std::thread runner([&] { task.runToCompletion(); });
  ASSERT_TRUE(task.inFirstIncrement.wait());
  std::atomic<bool> cancelReturned{false};
  std::thread canceller([&] {
    task.cancel(); // waits for the increment in progress
    cancelReturned.store(true);
  });
  // Holds however the threads are scheduled: the canceller has either not called cancel yet or is
  // waiting for the increment, which cannot end before the gate opens.
  EXPECT_FALSE(cancelReturned.load());
  task.release.open();
  canceller.join();
  runner.join(); // returns: the loop found the task cancelled
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
  EXPECT_EQ(task.cancels.load(), 1);
  EXPECT_EQ(task.getProgress(), 1);
}

TEST(NQIncrementalTask, CallersFromOtherThreadsWaitOnlyForTheIncrementInProgress) {
  // Each increment holds the lock for a few milliseconds and the loop takes it again at once; a caller on another
  // thread must still get in after the increment under way, not be passed over increment after increment.
  class SlowSteps : public NQIncrementalTask {
  public:
    void doWork() override {
      NQThread::sleep(20); // the work of one increment
      increments.fetch_add(1);
    }
    // The remainder stays between 0 and 99, so the task can never complete by itself: after 100
    // increments it reports 0 again. Only the cancel at the end stops the runner.
    int computeProgress() override { return increments.load() % 100; }
    std::atomic<int> increments{0};
  } task;
  std::thread runner([&] { task.runToCompletion(); });
  ASSERT_TRUE(waitUntil([&] { return task.increments.load() >= 1; }));
  for (int round = 0; round < 5; ++round) {
    const int before = task.increments.load();
    // Called only for the time it waits for the lock; the value does not matter.
    task.getProgress();
    // The increment under way, plus a few for this thread being descheduled around the call.
    EXPECT_LE(task.increments.load() - before, 5) << "round " << round;
  }
  const int before = task.increments.load();
  task.cancel();
  EXPECT_LE(task.increments.load() - before, 5);
  runner.join();
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
}

TEST(NQIncrementalTaskThreadWorker, StopBeforeStartCancelsAndStartReturnsAtOnce) {
  ScriptedTask task;
  NQIncrementalTaskThreadWorker worker(task);
  worker.stop();
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
  EXPECT_EQ(task.cancelCalls, 1);
  // Called directly, so it runs on this thread. The task reports progress 0 and would never
  // complete, so a start that ignored the earlier cancel would not return.
  worker.start();
  EXPECT_EQ(task.doWorkCalls, 0);
}

TEST(NQIncrementalTaskThreadWorker, RunsTheTaskToCompletionOnAThread) {
  class CountTo : public NQIncrementalTask {
  public:
    void doWork() override { ++steps; }
    int computeProgress() override { return steps; }
    // A plain int is enough: only the worker thread changes it, and this thread looks at the task
    // after the join.
    int steps = 0;
  } task;
  NQIncrementalTaskThreadWorker worker(task);
  NQThread thread(&worker);
  thread.start();
  thread.join();
  EXPECT_EQ(task.getStatus(), Status::Completed);
  EXPECT_EQ(task.getProgress(), 100);
}

TEST(NQIncrementalTaskThreadWorker, AStopRequestOnTheThreadCancelsTheTask) {
  EndlessTask task;
  GateOpener opener(task.release);
  NQIncrementalTaskThreadWorker worker(task);
  {
    NQThread thread(&worker);
    thread.start();
    ASSERT_TRUE(task.inFirstIncrement.wait());
    // The gate has to open before the block ends: the destructor's cancel waits for the increment,
    // and opener, which outlives the block, would come too late.
    task.release.open();
  } // the destructor's stop request cancels the task and waits for the loop to end
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
  EXPECT_EQ(task.cancels.load(), 1);
}

} // namespace

// Callers that wait for a task's or a timer's lock while its own thread keeps taking it: the stepping thread lets in
// those waiting at the end of each step, and neither side starves, however many callers keep coming.
using testsupport::Pollers;

namespace {

// Increments of `work` of busy work each (about 10 us unless set); never completes by itself unless `limit` is set.
class BusySteps : public NQIncrementalTask {
public:
  void doWork() override {
    const auto end = std::chrono::steady_clock::now() + work;
    while (std::chrono::steady_clock::now() < end) {
    }
    steps.fetch_add(1);
  }
  int computeProgress() override { return limit > 0 && steps.load() >= limit ? 100 : 0; }
  std::atomic<int> steps{0};
  int limit = 0;
  std::chrono::microseconds work{10};
};

TEST(WaiterHandOff, RunToCompletionKeepsStepsGoingWhilePollersKeepAsking) {
  BusySteps task;
  task.limit = 2000;
  Pollers pollers(8, [&] { task.getProgress(); });
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    task.runToCompletion();
    finished.store(true);
  });
  // About 20 ms of work; the deadline only catches a runner that the pollers starve.
  const bool completed = waitUntil([&] { return finished.load(); }, std::chrono::seconds(60));
  if (!completed) {
    task.cancel();
  }
  runner.join();
  pollers.stop();
  EXPECT_TRUE(completed) << "only " << task.steps.load() << " of 2000 steps ran";
  EXPECT_EQ(task.getStatus(), Status::Completed);
  EXPECT_GT(pollers.polls.load(), 0);
}

TEST(WaiterHandOff, ACancelAmongPollersLandsAtTheNextIncrementBoundary) {
  BusySteps task;
  task.work = std::chrono::milliseconds(2); // long enough that counting steps is not timing this thread
  Pollers pollers(8, [&] { task.getProgress(); });
  std::thread runner([&] { task.runToCompletion(); });
  ASSERT_TRUE(waitUntil([&] { return task.steps.load() >= 10; }, std::chrono::seconds(60)));
  const int before = task.steps.load();
  task.cancel();
  const int after = task.steps.load();
  runner.join();
  pollers.stop();
  // The step under way and, when the cancel came just as it ended, the next one. The rest of the allowance is for
  // this thread being descheduled around the call while the pollers spin (a loaded machine with few cores); a
  // runner that took its lock straight back would keep a cancel out for as long as the pollers keep coming.
  EXPECT_LE(after - before, 25);
  EXPECT_LE(task.steps.load() - after, 0); // nothing ran once the cancel had returned
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
}

} // namespace

// Reading a task without waiting for its increment.
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Each increment adds 10 to the progress; the third one waits at `inThird` until `release` opens.
class GatedSteps : public NQIncrementalTask {
public:
  void doWork() override {
    if (++done == 3) {
      inThird.open();
      release.wait();
    }
  }
  int computeProgress() override { return done * 10; }
  Gate inThird;
  Gate release;

private:
  int done = 0;
};

TEST(NQIncrementalTaskPeek, ReadsTheLatestEndedIncrementWithoutWaitingForTheOneUnderWay) {
  GatedSteps task;
  GateOpener opener(task.release);
  EXPECT_EQ(task.peekStatus(), Status::InProgress);
  EXPECT_EQ(task.peekProgress(), 0);
  std::thread runner([&] { task.runToCompletion(); });
  ASSERT_TRUE(task.inThird.wait());
  // The third increment holds the task's lock until the gate opens: a peek must answer anyway.
  std::atomic<int> peeked{-1};
  std::atomic<int> peekedStatus{-1};
  Gate answered;
  std::thread reader([&] {
    peeked.store(task.peekProgress());
    peekedStatus.store(static_cast<int>(task.peekStatus()));
    answered.open();
  });
  const bool answeredDuringTheIncrement = answered.wait();
  task.release.open();
  reader.join();
  runner.join();
  EXPECT_TRUE(answeredDuringTheIncrement);
  EXPECT_EQ(peeked.load(), 20);
  EXPECT_EQ(peekedStatus.load(), static_cast<int>(Status::InProgress));
  EXPECT_EQ(task.peekStatus(), Status::Completed);
  EXPECT_EQ(task.peekProgress(), 100);
}

TEST(NQIncrementalTaskPeek, SeesACancel) {
  GatedSteps task;
  task.cancel();
  EXPECT_EQ(task.peekStatus(), Status::Cancelled);
}

} // namespace

// Calls a task's hooks must not make on their own task: each is refused with std::logic_error naming the call, instead
// of waiting for the hook itself, and the task goes on as if the call had not been made.
namespace {

// A task of three increments whose hook (doWork or cancelWork) makes `call` on the task itself once.
class SelfCallingTask : public NQIncrementalTask {
public:
  enum class Hook { DoWork, CancelWork };
  SelfCallingTask(Hook where, std::function<void(NQIncrementalTask&)> what) : hook(where), call(std::move(what)) {}

  void doWork() override {
    ++done;
    if (hook == Hook::DoWork) {
      attempt();
    }
  }
  int computeProgress() override { return done * 100 / 3; }

  std::string refusal;
  int attempts = 0;

protected:
  void cancelWork() override {
    if (hook == Hook::CancelWork) {
      attempt();
    }
  }

private:
  void attempt() {
    if (attempts++ != 0) {
      return;
    }
    try {
      call(*this);
      refusal = "(returned)";
    } catch (const std::logic_error& e) {
      refusal = e.what();
    }
  }

  Hook hook;
  std::function<void(NQIncrementalTask&)> call;
  int done = 0;
};

struct OwnCall {
  const char* name;
  std::function<void(NQIncrementalTask&)> call;
};

void PrintTo(const OwnCall& c, std::ostream* os) { *os << c.name; }

class NQIncrementalTaskOwnHook : public ::testing::TestWithParam<OwnCall> {};

TEST_P(NQIncrementalTaskOwnHook, FromDoWorkIsALogicErrorAndTheTaskRunsOnOnItsThread) {
  SelfCallingTask task(SelfCallingTask::Hook::DoWork, GetParam().call);
  NQIncrementalTaskThreadWorker worker(task);
  NQThread thread(&worker);
  thread.start();
  thread.join();
  EXPECT_NE(task.refusal.find(GetParam().name), std::string::npos) << task.refusal;
  EXPECT_EQ(task.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_EQ(task.getProgress(), 100);
}

TEST_P(NQIncrementalTaskOwnHook, FromCancelWorkIsALogicErrorAndTheCancelStillTakesEffect) {
  SelfCallingTask task(SelfCallingTask::Hook::CancelWork, GetParam().call);
  task.cancel();
  EXPECT_NE(task.refusal.find(GetParam().name), std::string::npos) << task.refusal;
  EXPECT_EQ(task.getStatus(), NQIncrementalTask::Status::Cancelled);
  task.cancel(); // and the task's lock is free for later callers
}

INSTANTIATE_TEST_SUITE_P(
    EachLockingCall, NQIncrementalTaskOwnHook,
    ::testing::Values(OwnCall{"getStatus", [](NQIncrementalTask& t) { (void)t.getStatus(); }},
                      OwnCall{"getProgress", [](NQIncrementalTask& t) { (void)t.getProgress(); }},
                      OwnCall{"cancel", [](NQIncrementalTask& t) { t.cancel(); }},
                      OwnCall{"runIncrement", [](NQIncrementalTask& t) { (void)t.runIncrement(); }},
                      OwnCall{"runToCompletion", [](NQIncrementalTask& t) { t.runToCompletion(); }}),
    [](const ::testing::TestParamInfo<OwnCall>& info) { return std::string(info.param.name); });

// A hook may drive another task; the refusal is about its own task only, also when that task's hook runs inside
// another task's hook.
TEST(NQIncrementalTaskOwnHook, AHookMayDriveAnotherTaskButNotTheOneWhoseHookItRunsIn) {
  SelfCallingTask inner(SelfCallingTask::Hook::DoWork, [](NQIncrementalTask&) {});
  NQIncrementalTask* outerTask = nullptr;
  std::string innerRefusal;
  SelfCallingTask outer(SelfCallingTask::Hook::DoWork, [&](NQIncrementalTask&) {
    SelfCallingTask nested(SelfCallingTask::Hook::DoWork, [&](NQIncrementalTask&) {
      try {
        (void)outerTask->getStatus(); // the outer task's hook is still running below this one
      } catch (const std::logic_error& e) {
        innerRefusal = e.what();
      }
    });
    nested.runToCompletion();
    inner.runToCompletion();
  });
  outerTask = &outer;
  outer.runToCompletion();
  EXPECT_EQ(inner.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_EQ(outer.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_NE(innerRefusal.find("getStatus"), std::string::npos) << innerRefusal;
  EXPECT_EQ(outer.refusal, "(returned)");
}

// Every enumerator gives the name it has in the header, for logs; a value outside the enumeration an empty
// name.
TEST(NQIncrementalTask, StatusNamesForLogs) {
  using Status = NQIncrementalTask::Status;
  const struct {
    Status value;
    std::string_view name;
  } table[] = {{Status::InProgress, "InProgress"}, {Status::Cancelled, "Cancelled"}, {Status::Failed, "Failed"},
               {Status::Completed, "Completed"},   {static_cast<Status>(4), ""},     {static_cast<Status>(-1), ""}};
  for (const auto& row : table) {
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

} // namespace
