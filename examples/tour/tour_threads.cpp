// Workers and threads: a worker stopped from another thread, a self-contained thread, the steady-clock sleep.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Counts until asked to stop.
class CountingWorker : public NQIThreadWorker {
public:
  // The flag is tested before each step, so a stop that arrives before the first test leaves the
  // count at 0, and a later one is noticed only after the current 1 ms sleep.
  void start() override {
    while (!stopRequested.load()) {
      counted.fetch_add(1);
      NQThread::sleep(1);
    }
  }
  void stop() override { stopRequested.store(true); }
  // Atomic because the controller thread sets it while the worker thread polls it. Nothing clears
  // it, so a second start would return at once.
  std::atomic<bool> stopRequested{false};
  std::atomic<long> counted{0};
};

// Says when it is destroyed.
class ChattyWorker : public NQIThreadWorker {
public:
  explicit ChattyWorker(std::atomic<bool>& flag) : destroyed(flag) {}
  ~ChattyWorker() override { destroyed.store(true); }
  void start() override { NQThread::sleep(5); }
  void stop() override {}

private:
  // Written in the destructor, so the flag must outlive the worker.
  std::atomic<bool>& destroyed;
};

int threadsSection(tour::Context& t) {
  int failures = 0;

  // Declared before the thread that holds its address, so it is destroyed after it.
  CountingWorker counter;
  NQThread thread(&counter);
  thread.start();
  t.line("started a counting worker; running: " + std::string(thread.isRunning() ? "yes" : "no"));
  std::thread controller([&] {
    NQThread::sleep(t.quick ? 10 : 50);
    thread.stop(); // from another thread: the worker's own stop
  });
  // Joined first: once the controller is done the stop request has been made, so the counting loop
  // can end and the next join can return.
  controller.join();
  thread.join();
  std::ostringstream s;
  s << "another thread stopped it after " << counter.counted.load()
    << " steps; running: " << (thread.isRunning() ? "yes" : "no");
  if (thread.isRunning()) {
    t.bad(s.str());
    ++failures;
  } else {
    t.good(s.str());
  }

  std::atomic<bool> destroyed{false};
  {
    NQSelfContainedThread owner(new ChattyWorker(destroyed));
    owner.start();
  } // waits for the worker, then destroys it
  if (destroyed.load()) {
    t.good("an NQSelfContainedThread waited for its worker and then destroyed it");
  } else {
    t.bad("the self-contained thread did not destroy its worker");
    ++failures;
  }

  for (unsigned long ms : {1UL, 10UL, 25UL}) {
    const auto before = std::chrono::steady_clock::now();
    NQThread::sleep(ms);
    // Fractional milliseconds keep the comparison below exact: 9.7 ms counts as early for a sleep
    // of 10, and 10.2 does not.
    const double slept = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    std::ostringstream line;
    line.precision(3);
    line << "NQThread::sleep(" << ms << ") took " << std::fixed << slept << " ms on the steady clock";
    if (slept >= static_cast<double>(ms)) {
      t.good(line.str() + t.dim(" (never early)"));
    } else {
      t.bad(line.str() + " (early!)");
      ++failures;
    }
  }
  return failures;
}

} // namespace

TARNNQ_TOUR_SECTION(10, "Workers and threads", threadsSection)
