// A plug-in that keeps background work going while it is unloaded, in one of the two safe forms, chosen when it is
// built: PLUGIN_WAITS_FOR_THE_QUEUE uses the process-wide queue and waits for it in its own unload step;
// otherwise its work goes to an NQSerialQueue of its own, which its unload step destroys. Either way its workers
// have all run, and no code of it is left on a queue, when dlclose returns, whether or not the library stays
// loaded after it.
#include "PluginReport.h"

#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

PluginReport* report = nullptr;

#ifdef PLUGIN_WAITS_FOR_THE_QUEUE
void handOver(std::function<void()> job) { executeTaskLater(std::move(job)); }
#else
// Defined before the unload mark, so destroyed after it: the queue runs what the unload lets go on, then joins.
// Its thread stays for an hour once the queue is empty: the unload must end it rather than wait.
NQSerialQueue ownQueue("plugin queue", std::chrono::hours(1));
void handOver(std::function<void()> job) { ownQueue.executeLater(std::move(job)); }
#endif

// The plug-in's unload step: destroyed when the plug-in is unloaded, before the library it depends on.
struct UnloadMark {
  ~UnloadMark() {
    if (report == nullptr) {
      return;
    }
    report->unloadStarted.store(true);
#ifdef PLUGIN_WAITS_FOR_THE_QUEUE
    if (!waitForTaskQueue(std::chrono::seconds(60))) {
      report->waitTimedOut.store(true);
    }
#endif
  }
} unloadMark;

constexpr int chained = 20;

void handOverChain(int left) {
  if (left > 0) {
    handOver([left] {
      report->ran.fetch_add(1);
      handOverChain(left - 1);
    });
  }
}

} // namespace

extern "C" PLUGIN_EXPORT int queueWorkers(PluginReport* target) {
  report = target;
#ifdef PLUGIN_WAITS_FOR_THE_QUEUE
  // The queue's thread stays for an hour once the queue is empty: the unload must end it rather than wait.
  setTaskQueueIdleTime(std::chrono::hours(1));
#endif
  handOver([] {
    // Holds the queue until the unload has begun, then queues more: those run during the unload.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!report->unloadStarted.load()) {
      if (std::chrono::steady_clock::now() > deadline) {
        report->waitTimedOut.store(true);
        break;
      }
      std::this_thread::yield();
    }
    report->ran.fetch_add(1);
    handOverChain(chained);
  });
  constexpr int plain = 50;
  for (int i = 0; i < plain; ++i) {
    handOver([] { report->ran.fetch_add(1); });
  }
  return 1 + plain + chained;
}
