// Windows: advice about the pages of large buffers (none that applies).
#include <TarnNqUtility/platform/Pages.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

void adviseLargeBuffer(void*, std::size_t) noexcept {
  // Large pages on Windows need a privilege and must be asked for when the memory is reserved; advice for memory
  // that is already there does not exist.
}

void prefaultForWriting(void*, std::size_t) noexcept {
  // PrefetchVirtualMemory reads pages in but does not make them writable: the writes fault as before.
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
