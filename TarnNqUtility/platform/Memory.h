#pragma once

// How much physical memory the process may use. Implemented per OS (platform/<os>/Memory.cpp, chosen by the
// build); on Linux the control-group and /proc readings behind it are pure functions of their own
// (platform/linux/SystemFiles.h). Internal: not installed, not exported.

#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Total physical memory the process may use in bytes: the machine's, or the memory limit set on the process
// (its control group, with those it is nested in) when that is lower; 0 when the system cannot tell.
// Allocates nothing.
std::uint64_t totalPhysicalMemory() noexcept;

// Physical memory available now for new work without swapping, in bytes (free memory plus what the kernel can
// reclaim at once, such as clean page cache); under a memory limit on the process, at most what is left under
// that limit (the limit less the memory charged to it, plus what can be reclaimed there at once). 0 when the
// system cannot tell. Asks anew on every call and allocates nothing.
std::uint64_t availablePhysicalMemory() noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
