// A queued worker ends the process with std::exit while workers wait behind it. It writes A, then exits with status
// 7; each waiting worker would write r if it ran and writes u when it is destroyed without running.
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "../QueueProbes.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;

namespace {
void say(const char* letter) { (void)!::write(STDOUT_FILENO, letter, 1); }
std::atomic<bool> allQueued{false};
} // namespace

int main() {
  executeTaskLater([] {
    while (!allQueued.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    say("A");
    std::exit(7);
  });
  for (int i = 0; i < 3; ++i) {
    executeTaskLater(probe([] { say("r"); }, [] { say("u"); }));
  }
  allQueued.store(true);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1)); // the worker ends the process
  }
}
