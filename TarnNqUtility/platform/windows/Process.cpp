// Windows: the process around the library.
#include <TarnNqUtility/platform/Process.h>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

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

} // namespace Tarnwick::Vistrelle::Foundation::detail
