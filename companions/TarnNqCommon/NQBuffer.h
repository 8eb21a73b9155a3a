#pragma once

/// @file
/// NQBuffer, a growable byte buffer.
/// @ingroup common

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup common
/// @{

/// An owning, fixed-size heap array of T.
///
/// Readers use the two public members directly: `elements` points to the first of `count` contiguous elements
/// (null when the buffer is empty).
///
/// Ownership: the buffer owns its elements. It is move-only; moving leaves the source empty. Destroying a buffer
/// destroys every element and frees the array.
///
/// Threading: none of its own; concurrent reads are safe, a write needs the caller's exclusion.
///
/// Errors: the count is 32 bits wide: asking for more elements throws std::length_error, and allocation failure
/// throws std::bad_alloc (or what T's constructor throws). Indexing is not checked.
template <typename T>
class NQBuffer {
public:
  /// The first of `count` elements; null when the buffer is empty.
  T* elements = nullptr;
  /// The number of elements.
  std::uint32_t count = 0;

  /// An empty buffer.
  NQBuffer() = default;

  /// A buffer of `size` value-initialised elements.
  explicit NQBuffer(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("NQBuffer: more than 2^32 - 1 elements");
    }
    if (size != 0) {
      elements = new T[size]();
      count = static_cast<std::uint32_t>(size);
    }
  }

  NQBuffer(const NQBuffer&) = delete;
  NQBuffer& operator=(const NQBuffer&) = delete;

  /// Takes `other`'s elements, leaving it empty.
  NQBuffer(NQBuffer&& other) noexcept
      : elements(std::exchange(other.elements, nullptr)), count(std::exchange(other.count, 0)) {}

  /// Destroys this buffer's elements, then takes `other`'s, leaving it empty.
  NQBuffer& operator=(NQBuffer&& other) noexcept {
    if (this != &other) {
      release();
      elements = std::exchange(other.elements, nullptr);
      count = std::exchange(other.count, 0);
    }
    return *this;
  }

  /// Destroys every element and frees the array.
  ~NQBuffer() { release(); }

  /// The element at `index` (below `count`; not checked).
  T& operator[](std::uint32_t index) { return elements[index]; }
  /// The element at `index` (below `count`; not checked).
  const T& operator[](std::uint32_t index) const { return elements[index]; }

  /// The first element, for range-for loops.
  T* begin() { return elements; }
  /// One past the last element.
  T* end() { return elements + count; }
  /// The first element, for range-for loops.
  const T* begin() const { return elements; }
  /// One past the last element.
  const T* end() const { return elements + count; }

private:
  void release() noexcept {
    delete[] elements;
    elements = nullptr;
    count = 0;
  }
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
