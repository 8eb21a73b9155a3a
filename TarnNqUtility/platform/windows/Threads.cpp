// Windows: threads.
#include <TarnNqUtility/platform/Threads.h>

#include <cstring>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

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

// Windows has no timer slack per thread; its timer resolution is process-wide, and not ours to change.
void requestPreciseWakeUps() noexcept {}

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

} // namespace Tarnwick::Vistrelle::Foundation::detail
