#include <TarnNqUtility/platform/Memory.h>
#include <TarnNqUtility/system/NQSystem.h>
#include <TarnNqUtility/system/internal/MemoryFigures.h>

#include <atomic>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

static_assert(std::atomic<unsigned long long>::is_always_lock_free, "the cache must be one indivisible value");

// Total memory in MiB; 0 until the system has answered. Constant-initialised, so it is ready before any code of
// the module runs and is never destroyed in a way that matters.
std::atomic<unsigned long long> totalMemoryMiB{0};

} // namespace

unsigned long long NQSystem::getTotalMemoryInMB() noexcept {
  return detail::cachedMiB(totalMemoryMiB, detail::totalPhysicalMemory);
}

unsigned long long NQSystem::getFreeMemoryInMB() noexcept {
  return detail::bytesToMiB(detail::availablePhysicalMemory());
}

} // namespace Tarnwick::Vistrelle::Foundation
