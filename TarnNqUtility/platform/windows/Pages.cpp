// Windows: advice about the pages of large buffers (none that applies).
#include <TarnNqUtility/platform/Pages.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

void prefaultForWriting(void*, std::size_t) noexcept {
  // PrefetchVirtualMemory reads pages in but does not make them writable: the writes fault as before.
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
