// Queues workers and returns from main while the queue thread is still busy. Every worker writes one letter to
// standard output: F for the first, w for the ones main queued, d for main's delete operations, and e and x for the
// worker and delete operation pairs that the first worker queues while the process is already ending.
// With the argument "wait", main calls waitForTaskQueue before it returns, and the first worker waits only until
// main has queued everything (the letters are the same). With "idle" (after "wait" or alone) the queue's thread stays
// for an hour once the queue is empty: the process's end must not wait for it.
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "../QueueProbes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;

namespace {

void say(const char* letter) { (void)!::write(STDOUT_FILENO, letter, 1); }

std::atomic<bool> mainReturned{false};
std::atomic<bool> allQueued{false};

// The program's own statics are destroyed before those of the library it uses.
struct ReturnMark {
  ~ReturnMark() { mainReturned.store(true); }
} returnMark;

} // namespace

int main(int argc, char** argv) {
  bool waits = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "wait") == 0) {
      waits = true;
    } else if (std::strcmp(argv[i], "idle") == 0) {
      setTaskQueueIdleTime(std::chrono::hours(1));
    }
  }
  executeTaskLater(probe([waits] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool>& awaited = waits ? allQueued : mainReturned;
    while (!awaited.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    say(awaited.load() ? "F" : "T");
    for (int i = 0; i < 10; ++i) {
      executeTaskLater(probe([] {
        say("e");
        NQMemory::delayedDelete(probeOperation([] { say("x"); }));
      }));
    }
  }));
  for (int i = 0; i < 100; ++i) {
    executeTaskLater(probe([] { say("w"); }));
  }
  for (int i = 0; i < 10; ++i) {
    NQMemory::delayedDelete(probeOperation([] { say("d"); }));
  }
  allQueued.store(true);
  if (waits && !waitForTaskQueue(std::chrono::seconds(60))) {
    return 3;
  }
  return 0;
}
