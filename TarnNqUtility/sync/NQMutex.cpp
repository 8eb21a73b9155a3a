#include <TarnNqUtility/sync/NQMutex.h>

#include <TarnNqUtility/sync/SpinBackoff.h>
#include <TarnNqUtility/system/platform/Platform.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tarnwick::Vistrelle::Foundation {

struct NQMutex::Impl {
  std::mutex mutex;
};

NQMutex::NQMutex() : impl(std::make_unique<Impl>()) {}
NQMutex::~NQMutex() = default;

// The wrapper forwards; the annotations are stated on the declarations, the standard mutex below is unannotated.
void NQMutex::lock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { impl->mutex.lock(); }
bool NQMutex::tryLock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return impl->mutex.try_lock(); }
void NQMutex::unlock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { impl->mutex.unlock(); }

struct NQSpinMutex::Flag {
  std::atomic<std::uint8_t> value{0}; // 0 free, 1 held
};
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

inline bool acquire(std::atomic<std::uint8_t>& value) {
  std::uint8_t expected = 0;
  return value.compare_exchange_strong(expected, 1);
}

// The back-off loop, kept out of line so that the uncontended path of `lock` is one compare-and-exchange with no
// stack frame of its own (the loop's saved registers would otherwise be pushed and popped on every call).
[[gnu::noinline]] void lockContended(std::atomic<std::uint8_t>& value) {
  detail::SpinBackoff<ProcessorHints> backoff;
  do {
    backoff.pause();
  } while (!acquire(value));
}
} // namespace

NQSpinMutex::NQSpinMutex() : flag(std::make_unique<Flag>()) {}
NQSpinMutex::NQSpinMutex(const NQSpinMutex& /*other*/) : flag(std::make_unique<Flag>()) {}
NQSpinMutex::~NQSpinMutex() = default;

void NQSpinMutex::lock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  std::atomic<std::uint8_t>& value = flag->value;
  if (!acquire(value)) {
    lockContended(value);
  }
}

bool NQSpinMutex::tryLock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS { return acquire(flag->value); }

void NQSpinMutex::unlock() TARNNQ_NO_THREAD_SAFETY_ANALYSIS {
  // Release: what the holder wrote is visible to the next thread whose compare-and-exchange succeeds.
  flag->value.store(0, std::memory_order_release);
}

} // namespace Tarnwick::Vistrelle::Foundation
