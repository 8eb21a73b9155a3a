#pragma once

// The readings of Linux's system files behind the memory figures, as functions of the text or of a root
// directory: `root` is prefixed to every path read ("" on the live system), so a test points them at a tree of
// fixture files (proc/self/cgroup, proc/self/mountinfo, proc/meminfo and the control groups' files below the mount
// points that mountinfo names) and needs neither root nor a real control group. Linux only. Internal: not
// installed, not exported.

#include <cstddef>
#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::detail {

// The value of the "MemAvailable:" line in /proc/meminfo text `text` of `size` bytes, in bytes; false while the
// line is missing or not yet complete.
bool parseMemAvailable(const char* text, std::size_t size, std::uint64_t& bytes) noexcept;

// The MemAvailable figure of `root`/proc/meminfo in bytes; false when the file or its line is missing.
bool memAvailable(const char* root, std::uint64_t& bytes) noexcept;

// The tightest memory limit on the calling process's control group and its ancestors (as far as they are
// visible), and what is left under it. Each group's room is its limit less its usage, plus the file cache it can
// reclaim at once (its inactive file pages), at most the limit; the room of the process is the smallest room of
// its groups. Both the unified hierarchy (cgroup v2: memory.max, memory.current, inactive_file) and the memory
// controller's (v1: memory.limit_in_bytes, memory.usage_in_bytes, total_inactive_file) count. UINT64_MAX: no
// limit is known. "No limit" in the files reads as UINT64_MAX (v2's "max") or as a huge page-aligned count (v1),
// either above any machine's memory.
struct CgroupMemory {
  std::uint64_t limit = UINT64_MAX;
  std::uint64_t left = UINT64_MAX;
};

// The limits of the process whose /proc/self files lie under `root`. Allocates nothing.
CgroupMemory cgroupMemory(const char* root) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
