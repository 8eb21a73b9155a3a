// Incremental tasks, the callback timer and the process slot: a task on a thread of its own with a live progress
// bar, the same task cancelled half-way, a timer ticking a few times, and the current-process slot.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Works through `steps` equal steps, each a short sleep standing in for real work.
class StepTask : public NQIncrementalTask {
public:
  StepTask(int stepCount, unsigned long stepMilliseconds) : steps(stepCount), stepMs(stepMilliseconds) {}
  void doWork() override {
    NQThread::sleep(stepMs);
    ++done;
  }
  int computeProgress() override { return done * 100 / steps; }
  std::atomic<bool> cleanedUp{false};

protected:
  void cancelWork() override { cleanedUp.store(true); }

private:
  const int steps;
  const unsigned long stepMs;
  int done = 0;
};

const char* statusName(NQIncrementalTask::Status status) {
  switch (status) {
  case NQIncrementalTask::Status::InProgress:
    return "InProgress";
  case NQIncrementalTask::Status::Cancelled:
    return "Cancelled";
  case NQIncrementalTask::Status::Failed:
    return "Failed";
  case NQIncrementalTask::Status::Completed:
    return "Completed";
  }
  return "?";
}

std::string bar(int percent, double ms) {
  constexpr int width = 30;
  const int filled = percent * width / 100;
  std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), ' ') + "] ";
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%3d%%  %7.1f ms", percent, ms);
  return text + numbers;
}

// Runs `task` on its own thread and draws its progress until it ends. On a terminal the bar is redrawn in place;
// otherwise one plain line is written each time the progress passes another quarter. With `cancelAt` set, the
// thread's stop request (which cancels the task) is sent once the progress has reached it.
void follow(tour::Context& t, StepTask& task, int cancelAt) {
  NQIncrementalTaskThreadWorker worker(task);
  NQThread thread(&worker);
  thread.start();
  int lastQuarter = -1;
  bool cancelSent = false;
  for (;;) {
    const NQIncrementalTask::Status status = task.getStatus();
    const int percent = task.getProgress();
    if (t.colour) {
      t.out << "\r  " << bar(percent, task.getRuntime()) << std::flush;
    } else if (percent / 25 != lastQuarter) {
      lastQuarter = percent / 25;
      t.line(bar(percent, task.getRuntime()));
    }
    if (status != NQIncrementalTask::Status::InProgress) {
      break;
    }
    if (cancelAt > 0 && !cancelSent && percent >= cancelAt) {
      thread.stop(); // the worker cancels the task; the loop ends after the increment in progress
      cancelSent = true;
    }
    NQThread::sleep(t.quick ? 2 : 15);
  }
  thread.join();
  if (t.colour) {
    t.out << '\n';
  }
}

int tasksSection(tour::Context& t) {
  int failures = 0;
  const int steps = t.quick ? 20 : 50;
  const unsigned long stepMs = t.quick ? 2 : 30;

  t.line("a task of " + std::to_string(steps) + " steps on a thread of its own:");
  StepTask whole(steps, stepMs);
  follow(t, whole, 0);
  std::ostringstream first;
  first << "finished " << statusName(whole.getStatus()) << " at " << whole.getProgress() << "% in "
        << static_cast<long>(whole.getRuntime()) << " ms";
  if (whole.getStatus() == NQIncrementalTask::Status::Completed && whole.getProgress() == 100) {
    t.good(first.str());
  } else {
    t.bad(first.str());
    ++failures;
  }

  t.line("the same again, stopped half-way:");
  StepTask half(steps, stepMs);
  follow(t, half, 50);
  std::ostringstream second;
  second << "ended " << statusName(half.getStatus()) << " at " << half.getProgress() << "% after "
         << static_cast<long>(half.getRuntime()) << " ms; cancelWork " << (half.cleanedUp ? "ran" : "did not run");
  if (half.getStatus() == NQIncrementalTask::Status::Cancelled && half.getProgress() >= 50 &&
      half.getProgress() < 100 && half.cleanedUp) {
    t.good(second.str());
  } else {
    t.bad(second.str());
    ++failures;
  }

  // The callback runs on the timer's thread; this thread only waits for the ticks.
  const int ticks = t.quick ? 3 : 5;
  const unsigned int interval = t.quick ? 10 : 200;
  std::mutex outLock;
  std::atomic<int> ticked{0};
  NQTimer clock;
  clock.start();
  NQCallbackTimer timer(
      static_cast<int>(interval),
      [&] {
        const int n = ticked.fetch_add(1) + 1;
        if (n <= ticks) {
          std::lock_guard<std::mutex> guard(outLock);
          char line[64];
          std::snprintf(line, sizeof line, "tick %d at %6.1f ms", n, clock.getElapsedTimeInMilliSec());
          t.line(line);
        }
      },
      false);
  t.line("a timer every " + std::to_string(interval) + " ms:");
  timer.start();
  while (ticked.load() < ticks) {
    NQThread::sleep(1);
  }
  timer.stop(); // a tick whose interval was under way is still made; none after stop returns
  const double took = clock.getElapsedTimeInMilliSec();
  std::ostringstream third;
  third << "stopped after " << ticked.load() << " ticks; " << ticks << " intervals take at least " << ticks * interval
        << " ms, these took " << static_cast<long>(took) << " ms";
  if (!timer.isRunning() && took >= ticks * interval) {
    t.good(third.str());
  } else {
    t.bad(third.str());
    ++failures;
  }

  // A timer with a long interval, stopped at once: stopNow skips the pending call instead of sleeping it out.
  std::atomic<int> lateCalls{0};
  NQCallbackTimer slow(std::chrono::seconds(1), [&] { lateCalls.fetch_add(1); });
  slow.start();
  NQTimer stopClock;
  stopClock.start();
  slow.stopNow();
  const double stopMs = stopClock.getElapsedTimeInMilliSec();
  char stopLine[96];
  std::snprintf(stopLine, sizeof stopLine, "a 1 s timer stopped at once with stopNow: %.2f ms, %d calls", stopMs,
                lateCalls.load());
  if (!slow.isRunning() && lateCalls.load() == 0 && stopMs < 500) {
    t.good(stopLine);
  } else {
    t.bad(stopLine);
    ++failures;
  }

  // peekProgress answers at once with the latest finished step; getProgress waits for the step under way.
  const unsigned long longStepMs = t.quick ? 40 : 400;
  StepTask longSteps(4, longStepMs);
  NQIncrementalTaskThreadWorker longWorker(longSteps);
  NQThread longThread(&longWorker);
  longThread.setName("tour long task");
  longThread.start();
  while (longSteps.peekProgress() < 25) {
    NQThread::sleep(1);
  }
  NQTimer peekClock;
  peekClock.start();
  const int peeked = longSteps.peekProgress();
  const double peekMs = peekClock.getElapsedTimeInMilliSec();
  NQTimer getClock;
  getClock.start();
  const int got = longSteps.getProgress();
  const double getMs = getClock.getElapsedTimeInMilliSec();
  longThread.join();
  char peekLine[128];
  std::snprintf(peekLine, sizeof peekLine,
                "during a %lu ms step: peekProgress %d%% in %.3f ms, getProgress %d%% in %.1f ms", longStepMs, peeked,
                peekMs, got, getMs);
  if (peeked >= 25 && got >= peeked && longSteps.getStatus() == NQIncrementalTask::Status::Completed) {
    t.good(peekLine);
  } else {
    t.bad(peekLine);
    ++failures;
  }

  if (NQLongRunningProcess::getCurrentRunningProcess() == nullptr) {
    t.good("no long-running process registered in the current-process slot");
  } else {
    t.bad("the current-process slot is not empty");
    ++failures;
  }
  return failures;
}

} // namespace

TARNNQ_TOUR_SECTION(60, "Incremental tasks, callback timer, process slot", tasksSection)
