// docs/howto-shutdown.md: a service with a timer, a worker thread and background work, stopped in order.
#include <atomic>
#include <chrono>
#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

class Indexer : public NQIncrementalTask { // long work, in small steps that a cancel can end between
public:
  explicit Indexer(long size) : size(size) {} // a size of 0: runs until cancelled
  void doWork() override { ++steps; }
  int computeProgress() override { return size > 0 && steps >= size ? 100 : 0; }

private:
  const long size;
  long steps = 0;
};

class Service {
public:
  explicit Service(long indexSize) : indexer(indexSize) { thread.setName("indexer"); }
  void start() {
    thread.start();
    timer.start();
  }
  // Stop the sources of new work first, then what runs, then wait for what is queued.
  bool shutdown(std::chrono::milliseconds grace, std::chrono::milliseconds budget) {
    timer.stopNow();           // 1. no tick after this returns; a pending interval is not slept out
    if (!thread.join(grace)) { // 2. let the indexer end by itself: a stop now would cancel even a finished task
      thread.stop();           // 3. still running: cancel it (worker.stop()); it ends after its current step
      if (!thread.join(budget)) {
        return false;
      }
    }
    return waitForTaskQueue(budget); // 4. everything handed to the background queue has run
  }
  NQIncrementalTask::Status indexStatus() { return indexer.getStatus(); }
  long reports() const { return flushed.load(); }

private:
  void onTick() { // on the timer's thread: hand the slow part to the background queue
    executeTaskLater([this] { flushed.fetch_add(1); });
  }

  std::atomic<long> flushed{0};
  Indexer indexer; // given its size by the constructor
  NQCallbackTimer timer{std::chrono::milliseconds(5), [this] { onTick(); }};
  NQIncrementalTaskThreadWorker worker{indexer}; // borrows indexer
  NQThread thread{&worker};                      // borrows worker
};

// Runs a service until the program is asked to end, then shuts it down; true when it stopped in time with the
// status wanted.
bool run(long indexSize, std::chrono::milliseconds grace, NQIncrementalTask::Status wanted, const char* what) {
  NQTerminationSignal termination; // from here on Ctrl+C and SIGTERM ask the program to end instead of killing it
  Service service(indexSize);
  service.start();
  // Stands in for the operator (Ctrl+C, kill, a service manager), so that the example ends by itself.
  NQCallbackTimer operatorStandIn{std::chrono::milliseconds(30), [&termination] { termination.request(); },
                                  NQCallbackTimer::Mode::SingleShot};
  operatorStandIn.start();
  termination.wait(); // until asked to end; a request that came before the wait is not lost
  const bool clean = service.shutdown(grace, std::chrono::seconds(10));
  const bool asWanted = service.indexStatus() == wanted;
  std::printf("%s: %s, %s, after %ld flushes\n", what, clean ? "stopped cleanly" : "did not stop in time",
              asWanted ? "index as expected" : "index in the wrong state", service.reports());
  return clean && asWanted;
}

int main() {
  // An index that finishes within the grace stays Completed; one that does not is cancelled after it.
  const bool finished = run(100000, std::chrono::seconds(10), NQIncrementalTask::Status::Completed, "finishing index");
  const bool endless = run(0, std::chrono::milliseconds(20), NQIncrementalTask::Status::Cancelled, "endless index");
  return finished && endless ? 0 : 1;
}
