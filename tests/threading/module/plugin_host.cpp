// Loads the queue plug-in, lets it queue its workers, unloads it, and checks that by the time dlclose returned
// every worker had run and that the library was really gone, or, built with HOST_LINKS_LIBRARY, that it stayed
// loaded (the host uses it too). Usage: queue_plugin_host PLUGIN LIBRARY-SONAME
#include "PluginReport.h"

#ifdef HOST_LINKS_LIBRARY
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <chrono>
#endif

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include <string>

// The few dlfcn calls the host makes, on the Win32 loader. RTLD_NOLOAD: only ask whether it is loaded.
namespace {
constexpr int RTLD_NOW = 0;
constexpr int RTLD_LOCAL = 0;
constexpr int RTLD_NOLOAD = 1;
DWORD lastError = 0;

void* dlopen(const char* file, int flags) {
  HMODULE module = (flags & RTLD_NOLOAD) != 0 ? ::GetModuleHandleA(file) : ::LoadLibraryA(file);
  lastError = module == nullptr ? ::GetLastError() : 0;
  return reinterpret_cast<void*>(module);
}
void* dlsym(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
int dlclose(void* module) {
  const bool freed = ::FreeLibrary(static_cast<HMODULE>(module)) != 0;
  lastError = freed ? 0 : ::GetLastError();
  return freed ? 0 : 1;
}
std::string errorText;
const char* dlerror() {
  errorText = "Win32 error " + std::to_string(lastError);
  return errorText.c_str();
}
} // namespace
#else
#include <dlfcn.h>
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PLUGIN LIBRARY-SONAME\n", argv[0]);
    return 2;
  }
#ifdef HOST_LINKS_LIBRARY
  constexpr bool libraryStays = true;
  (void)Tarnwick::Vistrelle::Foundation::waitForTaskQueue(std::chrono::milliseconds(0)); // the host uses the library
#else
  constexpr bool libraryStays = false;
#endif
  if ((dlopen(argv[2], RTLD_NOW | RTLD_NOLOAD) != nullptr) != libraryStays) {
    std::printf("the library is %s before the plug-in\n", libraryStays ? "not loaded" : "loaded");
    return 1;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 1;
  }
  auto queueWorkers = reinterpret_cast<QueueWorkersFunction>(dlsym(plugin, "queueWorkers"));
  if (queueWorkers == nullptr) {
    std::printf("no queueWorkers in the plug-in\n");
    return 1;
  }
  static PluginReport report; // outlives the plug-in
  const int expected = queueWorkers(&report);
  if (dlclose(plugin) != 0) {
    std::printf("dlclose failed: %s\n", dlerror());
    return 1;
  }
  const int ran = report.ran.load();
  const bool pluginGone = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr;
  const bool libraryGone = dlopen(argv[2], RTLD_NOW | RTLD_NOLOAD) == nullptr;
  std::printf("ran %d of %d; unload seen by the first worker: %s; plug-in unloaded: %s; library unloaded: %s\n", ran,
              expected, report.waitTimedOut.load() ? "no" : "yes", pluginGone ? "yes" : "no",
              libraryGone ? "yes" : "no");
#if defined(_WIN32)
  constexpr bool libraryStaysAfter = true; // Windows: the library keeps itself loaded until the process ends
#else
  constexpr bool libraryStaysAfter = libraryStays;
#endif
  return ran == expected && !report.waitTimedOut.load() && pluginGone && libraryGone != libraryStaysAfter ? 0 : 1;
}
