#pragma once

// The size of NQCSVReader's reads and of its first window. Tests set it to a few bytes so that records and
// byte-order marks fall across window boundaries; 0 gives back the default (1 MiB). Internal: not installed,
// not exported (tests reach it through the library's internal copy).

#include <cstddef>

namespace Tarnwick::Vistrelle::Foundation::detail {

std::size_t csvReaderBlock() noexcept;
void setCsvReaderBlockForTesting(std::size_t bytes) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
