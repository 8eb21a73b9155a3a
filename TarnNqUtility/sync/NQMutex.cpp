#include <TarnNqUtility/sync/NQMutex.h>

#include <TarnNqUtility/platform/Threads.h>
#include <TarnNqUtility/sync/internal/SpinBackoff.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

namespace {
// Each lock's state gets a cache line of its own: blocks of a few bytes made one after the other would otherwise
// share lines, and two threads each using their own lock would then take the line from each other on every lock
// and unlock. 64 bytes is the line of the x86-64 and 64-bit Arm processors the library is built for.
constexpr std::size_t lockLine = 64;

template <typename State, typename... Args>
State* onOwnLine(Args&&... args) {
  static_assert(sizeof(State) <= lockLine && alignof(State) <= lockLine, "the state fits one line");
  void* const block = ::operator new(lockLine, std::align_val_t(lockLine));
  try {
    return new (block) State(std::forward<Args>(args)...);
  } catch (...) {
    ::operator delete(block, std::align_val_t(lockLine));
    throw;
  }
}

template <typename State>
void freeOwnLine(State* state) noexcept {
  if (state != nullptr) {
    state->~State();
    ::operator delete(state, std::align_val_t(lockLine));
  }
}
} // namespace

// The owning pointers keep their plain type, which the inline operations rely on; the blocks they point to are
// made and freed here only, never through the pointer's own deleter.
NQMutex::NQMutex() : mutex(onOwnLine<std::mutex>()) {}
NQMutex::~NQMutex() { freeOwnLine(mutex.release()); }

static_assert(sizeof(std::atomic<std::uint8_t>) == 1, "the lock state is one byte");

namespace {
struct ProcessorHints {
  static void pause(int times) {
    for (int i = 0; i < times; ++i) {
      detail::cpuPause();
    }
  }
  static void yield() { detail::yieldThread(); }
};
} // namespace

NQSpinMutex::NQSpinMutex() : flag(onOwnLine<std::atomic<std::uint8_t>>(std::uint8_t{0})) {}
NQSpinMutex::NQSpinMutex(const NQSpinMutex& /*other*/) : flag(onOwnLine<std::atomic<std::uint8_t>>(std::uint8_t{0})) {}
NQSpinMutex::~NQSpinMutex() { freeOwnLine(flag.release()); }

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
