// Linux: threads.
#include <TarnNqUtility/platform/Threads.h>

#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

void yieldThread() noexcept { sched_yield(); }

std::uint64_t currentThreadId() noexcept {
  // The kernel's thread id is never 0; cache it, a thread's id does not change while it lives.
  thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return id;
}

void setCurrentThreadName(const char* name) noexcept {
  if (name == nullptr || name[0] == '\0') {
    return;
  }
  // The kernel keeps 16 bytes, the terminating NUL included.
  char cut[16];
  const std::size_t length = utf8PrefixLength(name, sizeof cut - 1);
  std::memcpy(cut, name, length);
  cut[length] = '\0';
  (void)::pthread_setname_np(::pthread_self(), cut);
}

void requestPreciseWakeUps() noexcept {
  // 1 ns is the smallest slack the kernel takes (0 would mean "back to the default").
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
