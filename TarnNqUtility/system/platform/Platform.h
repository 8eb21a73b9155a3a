#pragma once

// The library's only door to the operating system. Every call that depends on the OS is declared here and
// implemented once per OS (Platform<OS>.cpp, chosen by the build). Internal: not installed, not exported.

#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::platform {

// Gives the rest of the calling thread's time slice to another ready thread, if there is one.
void yieldThread() noexcept;

// A non-zero identifier of the calling thread, unique among the threads alive in the process (the OS thread id).
// Cheap after the first call on a thread.
std::uint64_t currentThreadId() noexcept;

// Whether the decimal point of the calling thread's current C locale (the one wcstod reads numbers under) is a
// single '.'.
bool isDecimalPointPeriod() noexcept;

// The processor's hint that the caller is spinning (x86 `pause`, AArch64 `yield`); a no-op elsewhere. This
// depends on the processor, not on the OS, so it lives here inline.
inline void cpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
