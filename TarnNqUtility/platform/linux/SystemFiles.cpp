// Linux: the readings of /proc and of the control-group files behind the memory figures.
#include <TarnNqUtility/platform/Saturating.h>
#include <TarnNqUtility/platform/linux/SystemFiles.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

// The value of the "MemAvailable:" line in /proc/meminfo text `text` of `size` bytes, in bytes; false while the
// line is missing or not yet complete.
bool parseMemAvailable(const char* text, std::size_t size, std::uint64_t& bytes) noexcept {
  static constexpr char key[] = "MemAvailable:";
  static constexpr std::size_t keyLength = sizeof(key) - 1;
  const char* const end = text + size;
  for (const char* line = text; line < end;) {
    const char* const lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (lineEnd == nullptr) {
      return false; // an incomplete last line: wait for more text
    }
    if (static_cast<std::size_t>(lineEnd - line) > keyLength && std::memcmp(line, key, keyLength) == 0) {
      const char* p = line + keyLength;
      while (p < lineEnd && *p == ' ') {
        ++p;
      }
      std::uint64_t kib = 0;
      const char* const digits = p;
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

namespace {

// The file at `path` opened for reading (retried when a signal interrupts the call); -1 when it cannot be opened.
int openForReading(const char* path) noexcept {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Calls `onLine(line, length)` for each complete line of the file at `path` (without its '\n'), reading it through
// `buffer` of `size` bytes, until `onLine` returns true. A line longer than the buffer is skipped. Returns whether
// `onLine` returned true; false when the file cannot be opened or read, or no line matched.
template <typename OnLine>
bool scanLines(const char* path, char* buffer, std::size_t size, OnLine onLine) noexcept {
  const int fd = openForReading(path);
  if (fd < 0) {
    return false;
  }
  std::size_t held = 0;
  bool skipping = false; // inside a line that did not fit
  bool matched = false;
  while (!matched) {
    const ssize_t got = ::read(fd, buffer + held, size - held);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    held += static_cast<std::size_t>(got);
    std::size_t start = 0;
    while (!matched) {
      const char* const lineEnd = static_cast<const char*>(std::memchr(buffer + start, '\n', held - start));
      if (lineEnd == nullptr) {
        break;
      }
      const std::size_t length = static_cast<std::size_t>(lineEnd - (buffer + start));
      if (!skipping) {
        matched = onLine(static_cast<const char*>(buffer + start), length);
      }
      skipping = false;
      start += length + 1;
    }
    if (start == 0 && held == size) {
      skipping = true; // no end of line in a full buffer: drop this line
      held = 0;
    } else {
      std::memmove(buffer, buffer + start, held - start);
      held -= start;
    }
  }
  ::close(fd);
  return matched;
}

// The decimal number at the start of [p, end), or false when there is none or it does not fit.
bool parseCount(const char* p, const char* end, std::uint64_t& value) noexcept {
  std::uint64_t n = 0;
  const char* const digits = p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, unsigned(*p - '0'), &n)) {
      return false;
    }
  }
  if (p == digits) {
    return false;
  }
  value = n;
  return true;
}

// The first line of a small file as a count; "max" (no limit) reads as UINT64_MAX.
bool readCountFile(const char* path, std::uint64_t& value) noexcept {
  char buffer[64];
  return scanLines(path, buffer, sizeof buffer, [&](const char* line, std::size_t length) {
    if (length == 3 && std::memcmp(line, "max", 3) == 0) {
      value = UINT64_MAX;
      return true;
    }
    return parseCount(line, line + length, value);
  });
}

// The value of the "<key> <count>" line of a memory.stat file, or false when it is missing.
bool readStatValue(const char* path, const char* key, std::uint64_t& value) noexcept {
  const std::size_t keyLength = std::strlen(key);
  char buffer[1024];
  return scanLines(path, buffer, sizeof buffer, [&](const char* line, std::size_t length) {
    return length > keyLength && line[keyLength] == ' ' && std::memcmp(line, key, keyLength) == 0 &&
           parseCount(line + keyLength + 1, line + length, value);
  });
}

// Field `index` (0-based) of a line of space-separated fields, as [begin, end); false when there are fewer.
bool field(const char* line, std::size_t length, int index, const char*& begin, const char*& end) noexcept {
  const char* p = line;
  const char* const lineEnd = line + length;
  for (int i = 0;; ++i) {
    const char* const stop = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(lineEnd - p)));
    if (i == index) {
      begin = p;
      end = stop != nullptr ? stop : lineEnd;
      return true;
    }
    if (stop == nullptr) {
      return false;
    }
    p = stop + 1;
  }
}

// Whether the comma-separated list [begin, end) holds `word`.
bool listHas(const char* begin, const char* end, const char* word) noexcept {
  const std::size_t wordLength = std::strlen(word);
  while (begin < end) {
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<std::size_t>(end - begin)));
    const char* const itemEnd = comma != nullptr ? comma : end;
    if (static_cast<std::size_t>(itemEnd - begin) == wordLength && std::memcmp(begin, word, wordLength) == 0) {
      return true;
    }
    begin = itemEnd + 1;
  }
  return false;
}

// Copies [begin, end) to `out` at `used`, keeping room for the NUL; false when it does not fit.
bool append(char* out, std::size_t size, std::size_t& used, const char* begin, const char* end) noexcept {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (used + length + 1 > size) {
    return false;
  }
  std::memcpy(out + used, begin, length);
  used += length;
  out[used] = '\0';
  return true;
}

// `root` followed by `path` in `out` (`size` bytes); false when it does not fit.
bool pathUnder(const char* root, const char* path, char* out, std::size_t size) noexcept {
  std::size_t used = 0;
  return append(out, size, used, root, root + std::strlen(root)) &&
         append(out, size, used, path, path + std::strlen(path));
}

// The two kinds of control-group hierarchy that can limit memory.
enum class CgroupKind { Unified, MemoryController };

// The directory of the calling process's control group in the hierarchy of `kind`, as mounted under `root`,
// written into `dir` (`size` bytes), with the length of `root` and the mount point in `mountLength`; false when
// the process has no such group or the hierarchy is not mounted where the process can see it.
bool cgroupDirectory(const char* root, CgroupKind kind, char* dir, std::size_t size,
                     std::size_t& mountLength) noexcept {
  // /proc/self/cgroup: "<id>:<controllers>:<path>"; the unified hierarchy has id 0 and no controllers.
  char group[PATH_MAX];
  char buffer[2048];
  char file[PATH_MAX];
  const char* const rootEnd = root + std::strlen(root);
  if (!pathUnder(root, "/proc/self/cgroup", file, sizeof file)) {
    return false;
  }
  const bool known = scanLines(file, buffer, sizeof buffer, [&](const char* line, std::size_t length) {
    const char* const end = line + length;
    const char* const first = static_cast<const char*>(std::memchr(line, ':', length));
    if (first == nullptr) {
      return false;
    }
    const char* const second =
        static_cast<const char*>(std::memchr(first + 1, ':', static_cast<std::size_t>(end - first - 1)));
    if (second == nullptr) {
      return false;
    }
    const bool wanted = kind == CgroupKind::Unified ? (first - line == 1 && line[0] == '0' && second == first + 1)
                                                    : listHas(first + 1, second, "memory");
    std::size_t used = 0;
    return wanted && append(group, sizeof group, used, second + 1, end);
  });
  if (!known) {
    return false;
  }
  // /proc/self/mountinfo: "<id> <parent> <dev> <root> <mount point> <options> [tags...] - <type> <source> <super
  // options>". The group's directory is the mount point followed by the part of the group's path below the mount's
  // root. (Names with spaces are escaped there; such a mount is not found, and counts as no limit.)
  const std::size_t groupLength = std::strlen(group);
  char mounts[4096];
  if (!pathUnder(root, "/proc/self/mountinfo", file, sizeof file)) {
    return false;
  }
  return scanLines(file, mounts, sizeof mounts, [&](const char* line, std::size_t length) {
    const char* const separator = static_cast<const char*>(::memmem(line, length, " - ", 3));
    if (separator == nullptr) {
      return false;
    }
    const char* const tail = separator + 3;
    const std::size_t tailLength = length - static_cast<std::size_t>(tail - line);
    const char *type = nullptr, *typeEnd = nullptr, *options = nullptr, *optionsEnd = nullptr;
    if (!field(tail, tailLength, 0, type, typeEnd)) {
      return false;
    }
    const std::size_t typeLength = static_cast<std::size_t>(typeEnd - type);
    if (kind == CgroupKind::Unified) {
      if (typeLength != 7 || std::memcmp(type, "cgroup2", 7) != 0) {
        return false;
      }
    } else if (typeLength != 6 || std::memcmp(type, "cgroup", 6) != 0 ||
               !field(tail, tailLength, 2, options, optionsEnd) || !listHas(options, optionsEnd, "memory")) {
      return false;
    }
    const char *shown = nullptr, *shownEnd = nullptr, *point = nullptr, *pointEnd = nullptr;
    if (!field(line, length, 3, shown, shownEnd) || !field(line, length, 4, point, pointEnd)) {
      return false;
    }
    std::size_t shownLength = static_cast<std::size_t>(shownEnd - shown);
    if (shownLength == 1 && shown[0] == '/') {
      shownLength = 0; // the whole hierarchy is mounted
    }
    if (shownLength > groupLength || std::memcmp(group, shown, shownLength) != 0 ||
        (groupLength > shownLength && group[shownLength] != '/')) {
      return false; // the process's group lies outside what this mount shows
    }
    std::size_t used = 0;
    if (!append(dir, size, used, root, rootEnd) || !append(dir, size, used, point, pointEnd)) {
      return false;
    }
    mountLength = used;
    const char* const below = group + shownLength;
    const char* const belowEnd = group + groupLength;
    // Drop a trailing '/' (the group "/" below a mounted root).
    return append(dir, size, used, below, belowEnd > below && belowEnd[-1] == '/' ? belowEnd - 1 : belowEnd);
  });
}

void addCgroupLimits(const char* root, CgroupKind kind, CgroupMemory& memory) noexcept {
  char dir[PATH_MAX];
  std::size_t mountLength = 0;
  if (!cgroupDirectory(root, kind, dir, sizeof dir, mountLength)) {
    return;
  }
  const bool unified = kind == CgroupKind::Unified;
  const char* const limitFile = unified ? "/memory.max" : "/memory.limit_in_bytes";
  const char* const usageFile = unified ? "/memory.current" : "/memory.usage_in_bytes";
  const char* const inactiveKey = unified ? "inactive_file" : "total_inactive_file";
  char path[PATH_MAX + 32];
  for (std::size_t length = std::strlen(dir);;) {
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the file name copied after it ends the path
    std::memcpy(path, dir, length);
    std::uint64_t limit = 0;
    std::memcpy(path + length, limitFile, std::strlen(limitFile) + 1);
    // "No limit" reads as UINT64_MAX (unified) or as a huge page-aligned count (memory controller); either is
    // above the machine's memory, where the caller's minimum with the machine's figures leaves it.
    if (readCountFile(path, limit)) {
      std::uint64_t usage = 0;
      std::memcpy(path + length, usageFile, std::strlen(usageFile) + 1);
      if (readCountFile(path, usage)) {
        std::uint64_t inactive = 0;
        std::memcpy(path + length, "/memory.stat", sizeof "/memory.stat");
        if (!readStatValue(path, inactiveKey, inactive)) {
          inactive = 0;
        }
        const std::uint64_t used = usage > inactive ? usage - inactive : 0;
        const std::uint64_t left = limit > used ? limit - used : 0;
        if (limit < memory.limit) {
          memory.limit = limit;
        }
        if (left < memory.left) {
          memory.left = left;
        }
      }
    }
    if (length <= mountLength) {
      break; // the mount's root: its parents are not visible here
    }
    while (length > mountLength && dir[length - 1] != '/') {
      --length;
    }
    if (length > mountLength) {
      --length; // drop the '/'
    }
  }
}

} // namespace

CgroupMemory cgroupMemory(const char* root) noexcept {
  CgroupMemory memory;
  addCgroupLimits(root, CgroupKind::Unified, memory);
  addCgroupLimits(root, CgroupKind::MemoryController, memory);
  return memory;
}

bool memAvailable(const char* root, std::uint64_t& bytes) noexcept {
  char file[PATH_MAX];
  if (!pathUnder(root, "/proc/meminfo", file, sizeof file)) {
    return false;
  }
  // The kernel's own estimate of what new work can take without swapping exists only as text in /proc/meminfo.
  // Its line is among the first few, so reading usually stops after one read; the buffer is on the stack.
  const int fd = openForReading(file);
  if (fd < 0) {
    return false;
  }
  char text[4096];
  std::size_t size = 0;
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
  return found;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
