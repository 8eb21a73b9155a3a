#pragma once

// The size of the chunks NQCSVTable::readFile (and the reading of a file's columns) reads a file in. Tests
// set a few bytes, so that records, quoting and CR LF pairs fall across chunk and window boundaries; 0 gives back
// the defaults. Internal: not installed, not exported (tests reach it through the library's internal copy).

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation::detail {

std::size_t csvFileChunk() noexcept;
// The chunk size tests set, or `otherwise` when none is set: for a reading with defaults of its own.
std::size_t csvFileChunk(std::size_t otherwise) noexcept;
void setCsvFileChunkForTesting(std::size_t bytes) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
