#pragma once

// The calling thread's name as the operating system shows it, read the system's own way: /proc/thread-self/comm
// on Linux, GetThreadDescription on Windows. `systemKeepsWholeNames`: the system keeps every name the tests give
// (Windows keeps 63 bytes of the library's names), where Linux keeps 15 bytes.

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#endif

namespace testsupport {

#if defined(_WIN32)
inline constexpr bool systemKeepsWholeNames = true;

inline std::string systemThreadName() {
  using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (describe == nullptr) {
    return "(no GetThreadDescription)";
  }
  PWSTR wide = nullptr;
  if (FAILED(describe(::GetCurrentThread(), &wide)) || wide == nullptr) {
    return "(GetThreadDescription failed)";
  }
  char name[256];
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name, nullptr, nullptr);
  ::LocalFree(wide);
  return bytes > 0 ? std::string(name) : std::string("(not convertible)");
}
#else
inline constexpr bool systemKeepsWholeNames = false;

inline std::string systemThreadName() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}
#endif

} // namespace testsupport
