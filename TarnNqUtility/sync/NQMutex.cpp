#include <TarnNqUtility/sync/NQMutex.h>

#include <TarnNqUtility/sync/internal/SpinBackoff.h>
#include <TarnNqUtility/platform/Platform.h>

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
  detail::SpinBackoff<ProcessorHints> backoff;
  do {
    backoff.pause();
  } while (!tryLock());
}

} // namespace Tarnwick::Vistrelle::Foundation
