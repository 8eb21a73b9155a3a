// Linux: physical memory, with the limits of the process's control groups (platform/linux/SystemFiles.h).
#include <TarnNqUtility/platform/Memory.h>
#include <TarnNqUtility/platform/Saturating.h>
#include <TarnNqUtility/platform/linux/SystemFiles.h>

#include <sys/sysinfo.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Reports the machine's memory figures capped by what the control groups allow, taking the smaller
// of the two; a failed machine query gives 0 before any group is consulted.
std::uint64_t totalPhysicalMemory() noexcept {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    return 0;
  }
  // totalram counts units of mem_unit bytes; a unit of 0 is read as 1, so the total is not zeroed.
  const std::uint64_t machine = saturatingProduct(info.totalram, info.mem_unit != 0 ? info.mem_unit : 1);
  const std::uint64_t limit = cgroupMemory("").limit;
  return limit < machine ? limit : machine;
}

std::uint64_t availablePhysicalMemory() noexcept {
  std::uint64_t bytes = 0;
  if (!memAvailable("", bytes)) {
    return 0;
  }
  const std::uint64_t left = cgroupMemory("").left;
  // With 8 GiB available on the machine and 2 GiB left in the group, this returns 2 GiB.
  return left < bytes ? left : bytes;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
