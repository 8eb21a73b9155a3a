#pragma once

// Threads as the operating system sees them: yielding, ids, names; and the processor's spin hint. Implemented per
// OS (platform/<os>/Threads.cpp, chosen by the build); what every OS shares is in platform/Threads.cpp.
// Internal: not installed, not exported.

#include <cstddef>
#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Gives the rest of the calling thread's time slice to another ready thread, if there is one.
void yieldThread() noexcept;

// A non-zero identifier of the calling thread, unique among the threads alive in the process (the OS thread id).
// Cheap after the first call on a thread.
std::uint64_t currentThreadId() noexcept;

// Names the calling thread in the operating system's view of it (debuggers, /proc/<pid>/task/<tid>/comm, ps, crash
// reports). `name` is NUL-terminated UTF-8. A system that keeps fewer bytes than the name has cuts it at a UTF-8
// character boundary, never inside a character (Linux keeps 15 bytes). An empty name leaves the thread's name as it
// is. Best effort: a system that cannot name threads, or refuses, leaves the name as it was; nothing is reported.
// Allocates nothing and may be called on any thread, for itself only.
void setCurrentThreadName(const char* name) noexcept;

// Asks the system to wake the calling thread from its timed waits as close to their deadlines as it allows, for
// the library's own timing threads. On Linux this is the smallest timer slack (1 ns): the default slack lets the
// kernel defer a wake-up by up to 50 us to batch it with others. Affects the calling thread only; a system without
// such a setting is left as it is. Best effort: nothing is reported.
void requestPreciseWakeUps() noexcept;

// The longest prefix of the NUL-terminated UTF-8 text `name` that fits in `capacity` bytes without cutting a
// character, as a byte count (the result never points into the middle of a multi-byte sequence). The OS files'
// setCurrentThreadName cut names with it.
std::size_t utf8PrefixLength(const char* name, std::size_t capacity) noexcept;

// The processor's hint that the caller is spinning (x86 `pause`, AArch64 `yield`); a no-op elsewhere. This
// depends on the processor, not on the OS, so it lives here inline.
inline void cpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
