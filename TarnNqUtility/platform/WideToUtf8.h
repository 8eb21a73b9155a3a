#pragma once

// Wide text to UTF-8, for handing paths to a file system whose names are UTF-8 bytes, through the house's one
// UTF-8 coding, so the result never depends on the process locale. Internal: not installed.

#include <TarnNqCommon/internal/Utf8Coding.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Writes the UTF-8 form of the NUL-terminated wide text `text`, and a terminating NUL, into `out`, which holds
// `capacity` bytes, and returns true. Each wchar_t is one code point, except that a high surrogate directly
// followed by a low surrogate (text that came from UTF-16) is one code point together. Returns false, leaving
// `out` in an unspecified state, when the text holds a lone surrogate or a value above U+10FFFF (no UTF-8 form
// exists), or when the result and its NUL do not fit in `capacity` bytes.
inline bool wideToUtf8(const wchar_t* text, char* out, std::size_t capacity) noexcept {
  if (capacity == 0) {
    return false;
  }
  const wchar_t* const end = text + std::wcslen(text);
  std::size_t used = 0; // invariant: used < capacity, so the final NUL always fits
  for (const wchar_t* p = text; p != end;) {
    std::uint32_t code = 0;
    const std::size_t units = readWideCodePoint(p, end, code);
    if (units == 0) {
      return false;
    }
    char bytes[4];
    const std::size_t count = encodeUtf8(code, bytes);
    if (count >= capacity - used) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[used++] = bytes[i];
    }
    p += units;
  }
  out[used] = '\0';
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
