// Callers that wait for a task's or a timer's lock while its own thread keeps taking it: the stepping thread lets in
// those waiting at the end of each step, and neither side starves, however many callers keep coming.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::waitUntil;
using Status = NQIncrementalTask::Status;

namespace {

// Threads that call `poll` in a loop until destroyed.
class Pollers {
public:
  Pollers(int count, std::function<void()> poll) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, poll] {
        while (!done.load()) {
          poll();
          polls.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  Pollers(const Pollers&) = delete;
  Pollers& operator=(const Pollers&) = delete;
  ~Pollers() { stop(); }
  void stop() {
    done.store(true);
    for (auto& t : threads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  std::atomic<long> polls{0};

private:
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
};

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

TEST(WaiterHandOff, TimerStopReturnsWithinItsBoundDuringASetterStorm) {
  std::atomic<int> calls{0};
  auto count = [&calls] { calls.fetch_add(1); };
  NQCallbackTimer timer(1, count, false);
  timer.start();
  Pollers setters(14, [&] { timer.setTimeOutCallback(count); });
  // The timer keeps calling back although setters queue for its lock all the time.
  const bool ticking = waitUntil([&] { return calls.load() >= 20; }, std::chrono::seconds(60));
  Gate stopped;
  std::thread stopper([&] {
    timer.stop();
    stopped.open();
  });
  // Bounded by the period under way and the setters waiting at its end; the deadline is only for a stop that
  // waits for the setters to give up.
  const bool stoppedInTime = stopped.wait(std::chrono::seconds(30));
  setters.stop(); // lets a stop without a bound return, so that the test ends either way
  stopper.join();
  EXPECT_TRUE(ticking) << calls.load() << " calls";
  EXPECT_TRUE(stoppedInTime);
  EXPECT_FALSE(timer.isRunning());
}

} // namespace
