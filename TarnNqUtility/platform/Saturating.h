#pragma once

// Byte counts from the system's block or page counts, without wrapping. Internal: not installed.

#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::detail {

// a * b, or the largest count where the product does not fit.
inline std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
