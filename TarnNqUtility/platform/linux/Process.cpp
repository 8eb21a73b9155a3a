// Linux: the process around the library.
#include <TarnNqUtility/platform/Process.h>

#include <pthread.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  // glibc ties the handlers to the library that registers them and removes them when it is unloaded.
  return ::pthread_atfork(prepare, parent, child) == 0;
}

void keepLoadedUntilProcessEnd() noexcept {} // dlclose can unload the library safely: nothing to keep

bool otherThreadsWereStopped() noexcept { return false; } // exit() and dlclose leave the other threads running

} // namespace Tarnwick::Vistrelle::Foundation::detail
