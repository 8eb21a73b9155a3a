// A plug-in that queues workers and is then unloaded: its first worker holds the queue thread until unloading has
// begun, and the workers queue more workers and delete operations while the library is being unloaded.
#include "PluginReport.h"

#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "../QueueProbes.h"

#include <chrono>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;

namespace {

PluginReport* report = nullptr;

// Destroyed when the plug-in is unloaded, before the library it depends on.
struct UnloadMark {
  ~UnloadMark() {
    if (report != nullptr) {
      report->unloadStarted.store(true);
    }
  }
} unloadMark;

constexpr int chained = 20;

void handOverChain(int left) {
  if (left == 0) {
    return;
  }
  if (left % 2 == 0) {
    executeTaskLater(probe([left] {
      report->ran.fetch_add(1);
      handOverChain(left - 1);
    }));
  } else {
    NQMemory::delayedDelete(probeOperation([left] {
      report->ran.fetch_add(1);
      handOverChain(left - 1);
    }));
  }
}

} // namespace

extern "C" PLUGIN_EXPORT int queueWorkers(PluginReport* target) {
  report = target;
  executeTaskLater(probe([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!report->unloadStarted.load()) {
      if (std::chrono::steady_clock::now() > deadline) {
        report->waitTimedOut.store(true);
        break;
      }
      std::this_thread::yield();
    }
    report->ran.fetch_add(1);
    handOverChain(chained); // queued while the library is being unloaded
  }));
  constexpr int plain = 50;
  for (int i = 0; i < plain; ++i) {
    executeTaskLater(probe([] { report->ran.fetch_add(1); }));
  }
  return 1 + plain + chained;
}
