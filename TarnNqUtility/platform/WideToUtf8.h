#pragma once

// Wide text to UTF-8, for handing paths to a file system whose names are UTF-8 bytes. Written out by hand so the
// result never depends on the process locale. Internal: not installed.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Writes the UTF-8 form of the NUL-terminated wide text `text`, and a terminating NUL, into `out`, which holds
// `capacity` bytes, and returns true. Each wchar_t is one code point, except that a high surrogate directly
// followed by a low surrogate (text that came from UTF-16) is one code point together. Returns false, leaving
// `out` in an unspecified state, when the text holds a lone surrogate or a value above U+10FFFF (no UTF-8 form
// exists), or when the result and its NUL do not fit in `capacity` bytes.
inline bool wideToUtf8(const wchar_t *text, char *out, std::size_t capacity) noexcept {
  if (capacity == 0) {
    return false;
  }
  // A negative 32-bit wchar_t becomes a value far above U+10FFFF and is refused below.
  const auto unit = [](wchar_t c) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); };
  std::size_t used = 0; // invariant: used < capacity, so the final NUL always fits
  for (const wchar_t *p = text; *p != 0; ++p) {
    std::uint32_t code = unit(*p);
    if (code >= 0xD800 && code <= 0xDBFF) {
      const std::uint32_t low = unit(p[1]); // p[1] exists: at worst it is the NUL
      if (low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if ((code >= 0xDC00 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    unsigned char bytes[4];
    std::size_t count;
    if (code < 0x80) {
      bytes[0] = static_cast<unsigned char>(code);
      count = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 4;
    }
    if (count >= capacity - used) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[used++] = static_cast<char>(bytes[i]);
    }
  }
  out[used] = '\0';
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
