// Linux implementation of the platform layer.
#include <TarnNqUtility/platform/WideToUtf8.h>
#include <TarnNqUtility/platform/Platform.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::platform {

namespace {

// a * b, or the largest count where the product does not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The value of the "MemAvailable:" line in /proc/meminfo text `text` of `size` bytes, in bytes; false while the
// line is missing or not yet complete.
bool parseMemAvailable(const char *text, std::size_t size, std::uint64_t &bytes) noexcept {
  static constexpr char key[] = "MemAvailable:";
  static constexpr std::size_t keyLength = sizeof(key) - 1;
  const char *const end = text + size;
  for (const char *line = text; line < end;) {
    const char *const lineEnd =
        static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (lineEnd == nullptr) {
      return false; // an incomplete last line: wait for more text
    }
    if (static_cast<std::size_t>(lineEnd - line) > keyLength && std::memcmp(line, key, keyLength) == 0) {
      const char *p = line + keyLength;
      while (p < lineEnd && *p == ' ') {
        ++p;
      }
      std::uint64_t kib = 0;
      const char *const digits = p;
      for (; p < lineEnd && *p >= '0' && *p <= '9'; ++p) {
        if (__builtin_mul_overflow(kib, 10u, &kib) || __builtin_add_overflow(kib, unsigned(*p - '0'), &kib)) {
          return false;
        }
      }
      if (p == digits || static_cast<std::size_t>(lineEnd - p) != 3 || std::memcmp(p, " kB", 3) != 0) {
        return false;
      }
      bytes = saturatingProduct(kib, 1024);
      return true;
    }
    line = lineEnd + 1;
  }
  return false;
}

} // namespace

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

bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  // glibc ties the handlers to the library that registers them and removes them when it is unloaded.
  return ::pthread_atfork(prepare, parent, child) == 0;
}

bool volumeSpace(const wchar_t *path, VolumeSpace &space) noexcept {
  // The kernel refuses names of PATH_MAX bytes or more (NUL included), so a longer one could not succeed anyway.
  char name[PATH_MAX];
  if (!detail::wideToUtf8(path, name, sizeof name)) {
    return false;
  }
  struct statvfs info {};
  int result;
  do {
    result = ::statvfs(name, &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return false;
  }
  // Block counts are in fragments; a file system that leaves the fragment size unset uses its block size.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space.availableToCaller = saturatingProduct(info.f_bavail, unit);
  space.total = saturatingProduct(info.f_blocks, unit);
  space.free = saturatingProduct(info.f_bfree, unit);
  return true;
}

std::uint64_t totalPhysicalMemory() noexcept {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    return 0;
  }
  return saturatingProduct(info.totalram, info.mem_unit != 0 ? info.mem_unit : 1);
}

std::uint64_t availablePhysicalMemory() noexcept {
  // The kernel's own estimate of what new work can take without swapping exists only as text in /proc/meminfo.
  // Its line is among the first few, so reading usually stops after one read; the buffer is on the stack.
  int fd;
  do {
    fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return 0;
  }
  char text[4096];
  std::size_t size = 0;
  std::uint64_t bytes = 0;
  bool found = false;
  while (!found && size < sizeof text) {
    const ssize_t got = ::read(fd, text + size, sizeof text - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
    found = parseMemAvailable(text, size, bytes);
  }
  ::close(fd);
  return found ? bytes : 0;
}

bool isDecimalPointPeriod() noexcept {
  // nl_langinfo follows the thread's locale (uselocale) and the global one, and is safe to call from any thread.
  const char *point = ::nl_langinfo(RADIXCHAR);
  return point != nullptr && point[0] == '.' && point[1] == '\0';
}

namespace {

// The whole pages inside [begin, begin + size): false when there are none.
bool wholePages(void* begin, std::size_t size, char*& first, std::size_t& length) noexcept {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t start = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + size) / page * page;
  if (page == 0 || end <= start) {
    return false;
  }
  first = static_cast<char*>(begin) + (start - from); // stays a pointer derived from `begin`
  length = end - start;
  return true;
}

} // namespace

double readDoubleInCLocale(const char* text, const char** stop, bool& overflow) noexcept {
  // One "C" locale object for the process, made on first use and never freed (a thread may be reading with it).
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  overflow = false;
  if (cLocale == static_cast<locale_t>(nullptr)) {
    *stop = text; // no memory for the locale object: nothing can be read the "C" way
    return 0;
  }
  const int savedErrno = errno;
  errno = 0;
  char* end = nullptr;
  const double value = ::strtod_l(text, &end, cLocale);
  overflow = errno == ERANGE && std::isinf(value);
  errno = savedErrno;
  *stop = end;
  return value;
}

void adviseLargeBuffer(void* begin, std::size_t size) noexcept {
  // glibc serves blocks of this size from mappings of their own, so the advice changes no other memory.
  constexpr std::size_t smallest = std::size_t(32) << 20;
  char* first = nullptr;
  std::size_t length = 0;
  if (size >= smallest && wholePages(begin, size, first, length)) {
    (void)madvise(first, length, MADV_HUGEPAGE); // advice only: a kernel without it refuses, nothing changes
  }
}

void prefaultForWriting(void* begin, std::size_t size) noexcept {
#if defined(MADV_POPULATE_WRITE)
  char* first = nullptr;
  std::size_t length = 0;
  if (wholePages(begin, size, first, length)) {
    (void)madvise(first, length, MADV_POPULATE_WRITE); // kernels before 5.14 refuse it: the writes fault instead
  }
#else
  (void)begin;
  (void)size;
#endif
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
