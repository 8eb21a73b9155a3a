#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

// NQBuffer<T>: an owning, fixed-size heap array of T.
//
// Readers use the two public members directly: `elements` points to the first of `count` contiguous elements
// (null when the buffer is empty). A buffer is move-only; moving leaves the source empty. Destroying a buffer
// destroys every element and frees the array. The count is 32 bits wide: asking for more elements throws
// std::length_error, and allocation failure throws std::bad_alloc.
//
// Threading: none of its own; concurrent reads are safe, a write needs the caller's exclusion.
template <typename T>
class NQBuffer {
public:
  T* elements = nullptr;
  std::uint32_t count = 0;

  NQBuffer() = default;

  // A buffer of `size` value-initialised elements.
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

  NQBuffer(NQBuffer&& other) noexcept
      : elements(std::exchange(other.elements, nullptr)), count(std::exchange(other.count, 0)) {}

  NQBuffer& operator=(NQBuffer&& other) noexcept {
    if (this != &other) {
      release();
      elements = std::exchange(other.elements, nullptr);
      count = std::exchange(other.count, 0);
    }
    return *this;
  }

  ~NQBuffer() { release(); }

  T& operator[](std::uint32_t index) { return elements[index]; }
  const T& operator[](std::uint32_t index) const { return elements[index]; }

  T* begin() { return elements; }
  T* end() { return elements + count; }
  const T* begin() const { return elements; }
  const T* end() const { return elements + count; }

private:
  void release() noexcept {
    delete[] elements;
    elements = nullptr;
    count = 0;
  }
};

} // namespace Tarnwick::Vistrelle::Foundation
