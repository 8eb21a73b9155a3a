// Windows: physical memory.
#include <TarnNqUtility/platform/Memory.h>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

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

} // namespace Tarnwick::Vistrelle::Foundation::detail
