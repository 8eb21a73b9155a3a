// docs/howto-plugins.md: background work of a plug-in, and what must hold before the plug-in is unloaded.
// Built twice (examples/snippets/CMakeLists.txt): with HOWTO_PLUGIN as the plug-in howto_plugin, a module built as
// the page says, and without it as the host, which loads the plug-in, unloads it and checks that it is gone. On
// Windows, which has no dlopen, both halves make one program.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#if defined(HOWTO_PLUGIN) || defined(_WIN32)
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

extern "C" void pluginDoWork(int job) {
  pluginQueue.executeLater([job] { std::puts(("plug-in job " + std::to_string(job) + " on its own queue").c_str()); });
  // Or: the process-wide queue, shared with the host and every other plug-in.
  executeTaskLater([] { std::puts("plug-in work on the process-wide queue"); });
  // Delayed deletion runs on the process-wide queue too: it is plug-in code on the queue like any other worker.
  NQMemory::delayedDelete(std::make_unique<FreeCache>(std::make_unique<Cache>()));
}

// The host calls this before dlclose: code of the plug-in must not be left on the process-wide queue.
extern "C" bool pluginPrepareUnload() {
  return waitForTaskQueue(std::chrono::seconds(10)) && pluginQueue.waitForIdle(std::chrono::seconds(10));
}
#endif

#if !defined(HOWTO_PLUGIN) && !defined(_WIN32)
#include <dlfcn.h>

// --- The host. It does not link the library: the plug-in brings it in, and it goes with the plug-in.

// Unloads the plug-in `file` loaded as `plugin`; true once it is really gone.
bool unloadPlugin(void* plugin, const char* file) {
  const auto prepare = reinterpret_cast<bool (*)()>(dlsym(plugin, "pluginPrepareUnload"));
  if (prepare == nullptr || !prepare()) {
    return false; // still busy: keep it loaded
  }
  dlclose(plugin);
  // dlclose may keep a library loaded without a word: ask the loader, without loading it again.
  void* still = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (still != nullptr) {
    dlclose(still);
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : "./howto_plugin.so";
  void* plugin = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::printf("cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  const auto doWork = reinterpret_cast<void (*)(int)>(dlsym(plugin, "pluginDoWork"));
  if (doWork == nullptr) {
    std::puts("the plug-in has no pluginDoWork");
    return 1;
  }
  doWork(1);
  if (!unloadPlugin(plugin, file)) {
    std::puts("the plug-in is still loaded");
    return 1;
  }
  std::puts("plug-in unloaded");
  return 0;
}
#elif defined(_WIN32)
int main() {
  pluginDoWork(1);
  if (!pluginPrepareUnload()) {
    std::puts("plug-in still busy: keep it loaded");
    return 1;
  }
  std::puts("safe to unload");
  return 0;
}
#endif
