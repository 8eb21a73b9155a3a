// Linux: termination requests (SIGINT, SIGTERM) through a latch word and the futex beneath it.
#include <TarnNqUtility/platform/Termination.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

// 0: no request; 1: requested. The futex word: it has the size and place of the int the kernel expects.
std::atomic<std::uint32_t> latch{0};
static_assert(sizeof(latch) == sizeof(int) && std::atomic<std::uint32_t>::is_always_lock_free,
              "the latch is a plain futex word");

constexpr int signals[] = {SIGINT, SIGTERM};
struct sigaction replaced[2];

int* word() noexcept { return reinterpret_cast<int*>(&latch); }

// Runs as a signal handler: one atomic store and one system call, both async-signal-safe.
void onSignal(int) noexcept {
  const int savedErrno = errno;
  requestTermination();
  errno = savedErrno;
}

} // namespace

bool installTerminationHandlers() noexcept {
  latch.store(0);
  struct sigaction ours {};
  ours.sa_handler = onSignal;
  ::sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART; // the interrupted calls of the process's threads go on
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(signals[i], &ours, &replaced[i]) != 0) {
      while (i-- > 0) {
        (void)::sigaction(signals[i], &replaced[i], nullptr);
      }
      return false;
    }
  }
  return true;
}

void restoreTerminationHandlers() noexcept {
  for (int i = 0; i < 2; ++i) {
    (void)::sigaction(signals[i], &replaced[i], nullptr);
  }
}

void requestTermination() noexcept {
  latch.store(1);
  (void)::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool terminationRequested() noexcept { return latch.load() != 0; }

bool waitForTermination(std::chrono::nanoseconds timeout) noexcept {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == std::chrono::nanoseconds::max();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      forever || timeout > Clock::time_point::max() - start ? Clock::time_point::max() : start + timeout;
  while (latch.load() == 0) {
    timespec remaining{};
    timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      remaining.tv_sec = static_cast<time_t>(left / 1000000000);
      remaining.tv_nsec = static_cast<long>(left % 1000000000);
      limit = &remaining;
    }
    // Sleeps only while the word still holds 0 (relative timeout on the monotonic clock); a request, a signal or a
    // spurious wake-up returns, and the loop looks again.
    (void)::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, 0, limit, nullptr, 0);
  }
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
