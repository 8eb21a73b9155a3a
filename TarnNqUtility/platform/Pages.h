#pragma once

// Advice to the system about the pages of the library's own large buffers. Implemented per OS
// (platform/<os>/Pages.cpp, chosen by the build). Internal: not installed, not exported.

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Advice for a large buffer of the library's own that is about to be written whole: where the system backs memory
// with large pages on request, asks for them over [begin, begin + size), so that filling it takes far fewer page
// faults. Buffers below a few MiB, and systems without such advice, are left as they are. Never changes contents.
void adviseLargeBuffer(void* begin, std::size_t size) noexcept;

// Makes the pages of [begin, begin + size) resident and writable now, on the calling thread, where the system can
// do that in one call; a no-op elsewhere. Never changes contents. Spreading the calls for parts of one buffer over
// threads spreads the cost of its first touch.
void prefaultForWriting(void* begin, std::size_t size) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
