#pragma once

// The library's only door to the operating system. Every call that depends on the OS is declared here and
// implemented once per OS (Platform<OS>.cpp, chosen by the build). Internal: not installed, not exported.

#include <cstddef>
#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::platform {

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

// The longest prefix of the NUL-terminated UTF-8 text `name` that fits in `capacity` bytes without cutting a
// character, as a byte count (the result never points into the middle of a multi-byte sequence). Shared by every
// platform file, so it lives here inline.
inline std::size_t utf8PrefixLength(const char* name, std::size_t capacity) noexcept {
  std::size_t length = 0;
  while (length < capacity && name[length] != '\0') {
    ++length;
  }
  if (name[length] == '\0') {
    return length;
  }
  // Cut: step back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0u) == 0x80u) {
    --length;
  }
  return length;
}

// Has `prepare` called in the forking thread right before every fork() of the process, and `parent` in the parent and
// `child` in the child right after it (the order and rules of POSIX pthread_atfork: prepare handlers in reverse order
// of registration, the others in order). The handlers stay registered while the library is loaded; unloading the
// library removes them. Returns false if they cannot be registered (no memory). A system without fork() registers
// nothing and returns true. Call once per handler set, e.g. while the library loads.
bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// Keeps the library loaded until the process ends where unloading it could not end safely. On Windows a library
// that is being unloaded cannot wait for the end of a thread: a thread ends only after the system has told every
// loaded library, under the loader's lock, which the unloading holds. So there the library pins itself as it loads
// (FreeLibrary never unloads it) and its clean-up runs at process end only. Elsewhere it does nothing. Called once,
// while the library loads.
void keepLoadedUntilProcessEnd() noexcept;

// True during the process's end once the system has stopped every other thread of it: on Windows, ExitProcess
// stops the other threads before the libraries' clean-up runs, wherever they were (holding a lock, in the middle
// of a worker). Then nothing may wait for another thread or take a lock one may have held. False elsewhere.
bool otherThreadsWereStopped() noexcept;

// The three byte counts of the file system that holds a path, as the calling user sees it.
struct VolumeSpace {
  std::uint64_t availableToCaller; // free bytes an unprivileged caller may still use (the reserve excluded)
  std::uint64_t total;             // size of the file system
  std::uint64_t free;              // free bytes including the reserve kept for the administrator
};

// Fills `space` for the volume that holds `path` (NUL-terminated wide text; a directory or a file) and returns
// true, or returns false and leaves `space` as it was: when the path does not exist or cannot be reached, or
// cannot be expressed in the file system's encoding. Relative paths start at the current directory. Allocates
// nothing.
bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept;

// Total physical memory the process may use in bytes: the machine's, or the memory limit set on the process
// (its control group, with those it is nested in) when that is lower; 0 when the system cannot tell.
// Allocates nothing.
std::uint64_t totalPhysicalMemory() noexcept;

// Physical memory available now for new work without swapping, in bytes (free memory plus what the kernel can
// reclaim at once, such as clean page cache); under a memory limit on the process, at most what is left under
// that limit (the limit less the memory charged to it, plus what can be reclaimed there at once). 0 when the
// system cannot tell. Asks anew on every call and allocates nothing.
std::uint64_t availablePhysicalMemory() noexcept;
// Whether the decimal point of the calling thread's current C locale (the one wcstod reads numbers under) is a
// single '.'.
bool isDecimalPointPeriod() noexcept;

// Reads a floating-point number from the NUL-terminated `text` exactly as strtod does under the "C" locale,
// whatever the process's or thread's locale: skips leading white space, reads the longest number it can (decimal
// with '.', hexadecimal, infinity, NaN), stores in `stop` where it stopped (`text` when nothing was read) and in
// `overflow` whether the value was too large for a double (the result is then +-HUGE_VAL). Allocates nothing
// after its first call; when that first call finds no memory for the locale object it reads nothing, ever.
double readDoubleInCLocale(const char* text, const char** stop, bool& overflow) noexcept;

// Advice for a large buffer of the library's own that is about to be written whole: where the system backs memory
// with large pages on request, asks for them over [begin, begin + size), so that filling it takes far fewer page
// faults. Buffers below a few MiB, and systems without such advice, are left as they are. Never changes contents.
void adviseLargeBuffer(void* begin, std::size_t size) noexcept;

// Makes the pages of [begin, begin + size) resident and writable now, on the calling thread, where the system can
// do that in one call; a no-op elsewhere. Never changes contents. Spreading the calls for parts of one buffer over
// threads spreads the cost of its first touch.
void prefaultForWriting(void* begin, std::size_t size) noexcept;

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
