// docs/howto-shutdown.md: a service with a timer, a worker thread and background work, stopped in order.
#include <atomic>
#include <chrono>
#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

class Indexer : public NQIncrementalTask { // long work, in small steps that a cancel can end between
public:
  void doWork() override { ++steps; }
  int computeProgress() override { return 0; } // never finishes by itself: runs until cancelled

private:
  long steps = 0;
};

class Service {
public:
  Service() : timer(std::chrono::milliseconds(5), [this] { onTick(); }), worker(indexer), thread(&worker) {
    thread.setName("indexer");
  }
  void start() {
    thread.start();
    timer.start();
  }
  // Stop the sources of new work first, then what runs, then wait for what is queued.
  bool shutdown(std::chrono::milliseconds budget) {
    timer.stopNow();            // 1. no tick after this returns; a pending interval is not slept out
    thread.stop();              // 2. cancels the indexer (worker.stop()); it ends after its current step
    if (!thread.join(budget)) { // 3. wait for the thread, within a budget
      return false;
    }
    return waitForTaskQueue(budget); // 4. everything handed to the background queue has run
  }
  long reports() const { return flushed.load(); }

private:
  void onTick() { // on the timer's thread: hand the slow part to the background queue
    executeTaskLater([this] { flushed.fetch_add(1); });
  }

  std::atomic<long> flushed{0};
  Indexer indexer;
  NQCallbackTimer timer;
  NQIncrementalTaskThreadWorker worker; // borrows indexer
  NQThread thread;                      // borrows worker
};

int main() {
  Service service;
  service.start();
  NQThread::sleep(std::chrono::milliseconds(30));
  const bool clean = service.shutdown(std::chrono::seconds(10));
  std::printf("%s after %ld flushes\n", clean ? "stopped cleanly" : "did not stop in time", service.reports());
  return clean ? 0 : 1;
}
