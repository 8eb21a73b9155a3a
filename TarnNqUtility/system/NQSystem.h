#pragma once

#include <TarnNqUtility/Export.h>

namespace Tarnwick::Vistrelle::Foundation {

// NQSystem: the machine's physical memory, in whole MiB (units of 2^20 bytes, the rest dropped), although the
// names say MB.
//
// getTotalMemoryInMB() is the total physical memory of the machine (not a limit of the process's container). The
// first call that gets an answer from the system stores it in a module-wide cache, and later calls return the
// cached number without asking again, even if the machine's memory changes meanwhile.
// getFreeMemoryInMB() is the memory available now for new work without swapping: free memory plus what the kernel
// can reclaim at once (clean page cache, reclaimable caches), not merely the free pages. It asks the system on
// every call, so two calls may differ; it may briefly exceed what a process can actually allocate.
// Both return 0 when the system cannot tell; a 0 total is not cached, so the next call asks again.
//
// Threading: any thread may call either at any time. The cache is one indivisible 64-bit value read and written
// without a lock; threads whose first calls overlap may each ask the system and store the same number.
// Neither allocates memory nor throws. The class has no state; objects of it are freely copyable.
class TARNNQUTILITY_API NQSystem {
public:
  static unsigned long long getTotalMemoryInMB();
  static unsigned long long getFreeMemoryInMB();
};

} // namespace Tarnwick::Vistrelle::Foundation
