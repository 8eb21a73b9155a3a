// Linux implementation of the platform layer.
#include <TarnNqUtility/system/platform/Platform.h>

#include <langinfo.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::platform {

void yieldThread() noexcept { sched_yield(); }

std::uint64_t currentThreadId() noexcept {
  // The kernel's thread id is never 0; cache it, a thread's id does not change while it lives.
  thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return id;
}

bool isDecimalPointPeriod() noexcept {
  // nl_langinfo follows the thread's locale (uselocale) and the global one, and is safe to call from any thread.
  const char *point = ::nl_langinfo(RADIXCHAR);
  return point != nullptr && point[0] == '.' && point[1] == '\0';
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
