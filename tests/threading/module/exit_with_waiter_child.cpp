// A queued worker ends the process with std::exit(7) while main sleeps in a wait for that queue: the process-wide
// queue, or with the argument "serial" a static NQSerialQueue (destroyed by the exit on the worker's own thread).
// The worker calls exit only once main is known to be asleep in its wait. Any other status says what went wrong:
// 3 main never slept, 4 or 5 main's wait returned (true or false).
#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include <support/Gate.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {
testsupport::Gate mainAsleep;
NQSerialQueue serialQueue("exit test");
} // namespace

int main(int argc, char** argv) {
  const bool serial = argc > 1 && std::strcmp(argv[1], "serial") == 0;
  detail::setQueueWaiterSleepsHookForTesting([] { mainAsleep.open(); });
  auto worker = [] { std::exit(mainAsleep.wait(std::chrono::seconds(30)) ? 7 : 3); };
  if (serial) {
    serialQueue.executeLater(worker);
  } else {
    executeTaskLater(worker);
  }
  constexpr std::chrono::seconds wait(20); // the exit must not take it
  const bool drained = serial ? serialQueue.waitForIdle(wait) : waitForTaskQueue(wait);
  return drained ? 4 : 5;
}
