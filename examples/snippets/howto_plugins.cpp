// docs/howto-plugins.md: background work of a plug-in, and what must hold before the plug-in is unloaded.
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

// --- Inside the plug-in (a shared library the host loads with dlopen and unloads with dlclose).

// Either: a queue of the plug-in's own. Its destructor runs everything queued, also what those workers queue,
// and joins its thread; as a static of the plug-in it is destroyed while the plug-in unloads, before its code goes.
NQSerialQueue pluginQueue("plugin-work");

struct Cache {
  ~Cache() { std::puts("cache freed on the queue thread"); }
};

class FreeCache : public INQDeleteOperation {
public:
  explicit FreeCache(std::unique_ptr<Cache> cache_) : cache(std::move(cache_)) {}
  void execute() override { cache.reset(); }

private:
  std::unique_ptr<Cache> cache;
};

extern "C" void pluginDoWork() {
  pluginQueue.executeLater([] { std::puts("plug-in work on its own queue"); });
  // Or: the process-wide queue, shared with the host and every other plug-in.
  executeTaskLater([] { std::puts("plug-in work on the process-wide queue"); });
  // Delayed deletion runs on the process-wide queue too: it is plug-in code on the queue like any other worker.
  NQMemory::delayedDelete(std::make_unique<FreeCache>(std::make_unique<Cache>()));
}

// The host calls this before dlclose: code of the plug-in must not be left on the process-wide queue.
extern "C" bool pluginPrepareUnload() {
  return waitForTaskQueue(std::chrono::seconds(10)) && pluginQueue.waitForIdle(std::chrono::seconds(10));
}

// --- The host.
int main() {
  pluginDoWork();
  if (!pluginPrepareUnload()) {
    std::puts("plug-in still busy: keep it loaded");
    return 1;
  }
  std::puts("safe to unload");
  return 0;
}
