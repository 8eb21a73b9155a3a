#pragma once

// The size of the chunks NQCSVTable::readFile reads a file in, and how far each read looks past its chunk. Tests
// set a few bytes, so that records, quoting and CR LF pairs fall across chunk and window boundaries; 0 gives back
// the defaults. Internal: not installed, not exported (tests reach it through the library's internal copy).

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation::detail {

std::size_t csvFileChunk() noexcept;
void setCsvFileChunkForTesting(std::size_t bytes) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
