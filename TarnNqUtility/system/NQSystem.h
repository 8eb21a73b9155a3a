#pragma once

/// @file
/// Total and available physical memory: NQSystem.
/// @ingroup system

#include <TarnNqUtility/Export.h>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup system
/// @{

/// The machine's physical memory, in whole MiB (units of 2^20 bytes, the rest dropped), although the names say MB.
///
/// Containers: on Linux, under a memory limit on the process's control group or a group it is nested in
/// (memory.max, or memory.limit_in_bytes of the older memory controller), both queries answer within that limit,
/// since memory beyond it cannot be had: the total is the limit when it is lower than the machine's memory, and
/// the free figure is at most what is left under it. Without a limit they are the machine's figures. On Windows
/// both are the system's own figures for the machine.
///
/// Ownership: the class has no state; objects of it are freely copyable.
///
/// Threading: any thread may call either query at any time. The total is cached in one indivisible 64-bit value,
/// read and written without a lock; threads whose first calls overlap may each ask the system and store the same
/// number.
///
/// Errors: both return 0 when the system cannot tell; a 0 total is not cached, so the next call asks again.
/// Neither allocates memory nor throws.
class TARNNQUTILITY_API NQSystem {
public:
  /// Total physical memory of the machine, or the process's memory limit when that is lower. The first call that
  /// gets an answer stores it; later calls return the cached number without asking again, even if the machine's
  /// memory or the limit changes meanwhile.
  static unsigned long long getTotalMemoryInMB() noexcept;
  /// Memory available now for new work without swapping: free memory plus what the kernel can reclaim at once
  /// (clean page cache, reclaimable caches), not merely the free pages; under a memory limit, at most the limit
  /// less the memory charged to it (its reclaimable file cache counted as free). Asks the system on every call,
  /// so two calls may differ.
  static unsigned long long getFreeMemoryInMB() noexcept;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
