#include <TarnNqUtility/sync/NQMutex.h>

#include <TarnNqUtility/platform/Threads.h>
#include <TarnNqUtility/sync/internal/SpinBackoff.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tarnwick::Vistrelle::Foundation {

NQMutex::NQMutex() : mutex(std::make_unique<std::mutex>()) {}
NQMutex::~NQMutex() = default;

static_assert(sizeof(std::atomic<std::uint8_t>) == 1, "the lock state is one byte");

namespace {
struct ProcessorHints {
  static void pause(int times) {
    for (int i = 0; i < times; ++i) {
      platform::cpuPause();
    }
  }
  static void yield() { platform::yieldThread(); }
};
} // namespace

NQSpinMutex::NQSpinMutex() : flag(std::make_unique<std::atomic<std::uint8_t>>(0)) {}
NQSpinMutex::NQSpinMutex(const NQSpinMutex& /*other*/) : flag(std::make_unique<std::atomic<std::uint8_t>>(0)) {}
NQSpinMutex::~NQSpinMutex() = default;

void NQSpinMutex::lockContended() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  // The flag's address is read once: a waiter that read it from the object on every attempt would keep pulling
  // the object's cache line away from the holder, who may be writing right beside it (a guarded counter, say).
  std::atomic<std::uint8_t>& lockFlag = *flag;
  detail::SpinBackoff<ProcessorHints> backoff;
  std::uint8_t expected = 0;
  do {
    backoff.pause();
    expected = 0;
  } while (!lockFlag.compare_exchange_strong(expected, 1));
}

} // namespace Tarnwick::Vistrelle::Foundation
