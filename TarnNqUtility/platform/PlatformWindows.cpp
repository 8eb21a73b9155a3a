// Windows implementation of the platform layer (64-bit Windows, Win32 API). wchar_t is UTF-16 here, the
// system's own encoding of names, so paths go to the system unconverted.
#include <TarnNqUtility/platform/Platform.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include <locale.h>

// MinGW-w64's own C99 strtod (libmingwex), which stdlib.h declares only for its inline strtod.
extern "C" double __cdecl __mingw_strtod(const char* __restrict__, char** __restrict__);

namespace Tarnwick::Vistrelle::Foundation::platform {

void yieldThread() noexcept { ::SwitchToThread(); }

std::uint64_t currentThreadId() noexcept {
  // Windows thread ids are never 0 and stay unique while the thread lives.
  return static_cast<std::uint64_t>(::GetCurrentThreadId());
}

namespace {

// SetThreadDescription exists from Windows 10 1607 on; it is looked up once, so the library loads on older systems.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction setThreadDescription() noexcept {
  static const SetThreadDescriptionFunction function = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
      return SetThreadDescriptionFunction{};
    }
    // The usual cast of a looked-up function to its real type, through a generic function pointer.
    return reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

} // namespace

void setCurrentThreadName(const char* name) noexcept {
  if (name == nullptr || name[0] == '\0') {
    return;
  }
  const SetThreadDescriptionFunction describe = setThreadDescription();
  if (describe == nullptr) {
    return;
  }
  // Windows keeps long descriptions; 63 bytes of UTF-8 keep the stack buffer small and the name readable.
  char cut[64];
  const std::size_t length = utf8PrefixLength(name, sizeof cut - 1);
  std::memcpy(cut, name, length);
  cut[length] = '\0';
  wchar_t wide[64];
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, cut, -1, wide, static_cast<int>(sizeof wide / sizeof wide[0]));
  if (units > 0) {
    (void)describe(::GetCurrentThread(), wide);
  }
}

bool registerForkHandlers(void (*)(), void (*)(), void (*)()) noexcept {
  return true; // Windows has no fork()
}

void keepLoadedUntilProcessEnd() noexcept {
  // The module that holds this function: the library's DLL (or the program, in a static build), pinned for good.
  HMODULE self = nullptr;
  (void)::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&keepLoadedUntilProcessEnd)), &self);
}

bool otherThreadsWereStopped() noexcept {
  // ntdll's RtlDllShutdownInProgress: true once ExitProcess has ended the other threads. The library stays loaded
  // until the process ends (keepLoadedUntilProcessEnd), so its clean-up runs either from the program's own exit
  // handlers, before that (false), or while the system ends the process (true).
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const ShutdownInProgress query = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? ShutdownInProgress{}
                            : reinterpret_cast<ShutdownInProgress>(
                                  reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  }();
  return query != nullptr && query() != 0;
}

bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept {
  // GetDiskFreeSpaceExW wants a directory, and GetVolumePathNameW answers even for a path that does not exist
  // (with the root of its drive), so the path's existence is asked first, then the mount point of its volume.
  if (path == nullptr || path[0] == L'\0' || ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // A volume's mount point is a drive root or a folder a volume is mounted on; longer names than this are not
  // worth a heap buffer (the query must not allocate).
  wchar_t volume[1024];
  if (!::GetVolumePathNameW(path, volume, static_cast<DWORD>(sizeof volume / sizeof volume[0]))) {
    return false;
  }
  ULARGE_INTEGER availableToCaller{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(volume, &availableToCaller, &total, &free)) {
    return false;
  }
  space.availableToCaller = availableToCaller.QuadPart;
  space.total = total.QuadPart;
  space.free = free.QuadPart;
  return true;
}

namespace {

// wine answers a call that overlaps another from a cache which that call may still be filling (all zeros then),
// so the library's own calls take turns, and a status without a total is asked again. The lock is a slim
// reader/writer lock: constant-initialised, it allocates nothing.
SRWLOCK memoryStatusLock = SRWLOCK_INIT;

bool memoryStatus(MEMORYSTATUSEX& status) noexcept {
  ::AcquireSRWLockExclusive(&memoryStatusLock);
  bool known = false;
  for (int attempt = 0; attempt < 1000 && !known; ++attempt) {
    status = MEMORYSTATUSEX{};
    status.dwLength = sizeof status;
    if (::GlobalMemoryStatusEx(&status) == 0) {
      break;
    }
    known = status.ullTotalPhys != 0;
    if (!known) {
      ::Sleep(1);
    }
  }
  ::ReleaseSRWLockExclusive(&memoryStatusLock);
  return known;
}

} // namespace

// A job object's memory limit shows in GlobalMemoryStatusEx already (the figures are those of the job), so
// nothing else is asked here.
std::uint64_t totalPhysicalMemory() noexcept {
  MEMORYSTATUSEX status;
  return memoryStatus(status) ? status.ullTotalPhys : 0;
}

std::uint64_t availablePhysicalMemory() noexcept {
  MEMORYSTATUSEX status;
  return memoryStatus(status) ? status.ullAvailPhys : 0;
}

bool isDecimalPointPeriod() noexcept {
  // The C runtime's localeconv answers for the calling thread's locale (per-thread locales included).
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
  return point != nullptr && point[0] == '.' && point[1] == '\0';
}

namespace {

// The characters a number in the "C" locale's strtod grammar can hold (after the leading white space): digits,
// letters (hexadecimal digits, exponents, "inf", "nan" and a NaN's payload), signs, the point, parentheses and '_'.
bool mayBeInNumber(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '(' || c == ')' || c == '_';
}

// MinGW-w64's strtod (C99: decimal, hexadecimal, infinity, NaN; correctly rounded), which reads with the decimal
// point of the calling thread's locale.
double readWithLocalePoint(const char* text, const char** stop, bool& overflow) noexcept {
  const int savedErrno = errno;
  errno = 0;
  char* end = nullptr;
  const double value = ::__mingw_strtod(text, &end);
  overflow = errno == ERANGE && std::isinf(value);
  errno = savedErrno;
  *stop = end;
  return value;
}

} // namespace

double readDoubleInCLocale(const char* text, const char** stop, bool& overflow) noexcept {
  overflow = false;
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
  if (point == nullptr || (point[0] == '.' && point[1] == '\0')) {
    return readWithLocalePoint(text, stop, overflow);
  }
  // Another decimal point: the number is read from a copy in which the two points trade places, so that the
  // locale's reading of the copy is the "C" reading of the text (same length, so `stop` maps back one to one).
  // The copy ends at the first character no number holds; a longer candidate than the buffer, or a point of more
  // than one byte, is read by the C runtime's own "C" locale instead (decimal numbers only).
  char copy[512];
  std::size_t length = 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    copy[length++] = *p++;
    if (length == sizeof copy) {
      break;
    }
  }
  bool fits = point[0] != '\0' && point[1] == '\0' && length < sizeof copy;
  for (; fits && mayBeInNumber(*p); ++p) {
    if (length + 1 == sizeof copy) {
      fits = false;
      break;
    }
    copy[length++] = *p == '.' ? point[0] : *p == point[0] ? '\x01' : *p;
  }
  if (fits) {
    copy[length] = '\0';
    const char* copyStop = copy;
    const double value = readWithLocalePoint(copy, &copyStop, overflow);
    *stop = text + (copyStop - copy);
    return value;
  }
  static const _locale_t cLocale = ::_create_locale(LC_ALL, "C");
  if (cLocale == nullptr) {
    *stop = text; // no memory for the locale object: nothing can be read the "C" way
    return 0;
  }
  const int savedErrno = errno;
  errno = 0;
  char* end = nullptr;
  const double value = ::_strtod_l(text, &end, cLocale);
  overflow = errno == ERANGE && std::isinf(value);
  errno = savedErrno;
  *stop = end;
  return value;
}

void adviseLargeBuffer(void*, std::size_t) noexcept {
  // Large pages on Windows need a privilege and must be asked for when the memory is reserved; advice for memory
  // that is already there does not exist.
}

void prefaultForWriting(void*, std::size_t) noexcept {
  // PrefetchVirtualMemory reads pages in but does not make them writable: the writes fault as before.
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
