#include <atomic>
#include <chrono>
#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

class CountToTen : public NQIncrementalTask {
public:
  void doWork() override { ++done; }                   // one step, run with the task's lock held
  int computeProgress() override { return done * 10; } // 100 or more completes the task

private:
  int done = 0;
};

int main() {
  CountToTen task;
  NQIncrementalTaskThreadWorker worker(task); // borrows the task; its stop() would cancel it
  NQThread thread(&worker);
  thread.start();
  thread.join();
  std::printf("%d%% after %.3f ms\n", task.getProgress(), task.getRuntime());

  std::atomic<int> ticks{0};
  auto tick = [&] { ticks.fetch_add(1); }; // runs on the timer's own thread
  NQCallbackTimer timer(10, tick, false);  // every 10 ms until stopped
  timer.start();
  while (ticks.load() < 3) {
    NQThread::sleep(1);
  }
  timer.stop(); // waits for a tick under way; none comes after stop returns

  NQCallbackTimer hourly(std::chrono::hours(1), tick, NQCallbackTimer::Mode::Repeating);
  hourly.start();
  hourly.stopNow(); // returns at once: the pending tick is skipped, not slept out

  std::printf("peeked: %d%%\n", task.peekProgress()); // never waits for a step under way
  return task.getStatus() == NQIncrementalTask::Status::Completed ? 0 : 1;
}
