#pragma once

// Advice to the system about the pages of the library's own large buffers. Implemented per OS
// (platform/<os>/Pages.cpp, chosen by the build). Internal: not installed, not exported.

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Makes the pages of [begin, begin + size) resident and writable now, on the calling thread, where the system can
// do that in one call; a no-op elsewhere. Never changes contents. Spreading the calls for parts of one buffer over
// threads spreads the cost of its first touch.
void prefaultForWriting(void* begin, std::size_t size) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
