#pragma once

// UTF-8 checks and decoding for the CSV readers, built on the house's one UTF-8 coding (so nothing depends on the
// process locale). Internal: not installed.

#include <TarnNqCommon/internal/Utf8Coding.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Tarnwick::Vistrelle::Foundation::detail {

// The first byte in [begin, end) that does not start (or lie inside) a well-formed UTF-8 sequence, or end.
inline const char* findInvalidUtf8(const char* begin, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const e = reinterpret_cast<const unsigned char*>(end);
  while (p != e) {
    // Plain ASCII goes eight bytes at a time.
    while (e - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      p += 8;
    }
    if (p == e) {
      break;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::uint32_t code = 0;
    std::size_t bad = 0;
    const std::size_t length = detail::decodeUtf8(p, e, code, bad);
    if (length == 0) {
      return reinterpret_cast<const char*>(p);
    }
    p += length;
  }
  return end;
}

// Appends the decoding of the UTF-8 bytes [begin, end) to `out`; each maximal ill-formed subsequence becomes one
// U+FFFD REPLACEMENT CHARACTER, as Unicode recommends.
inline void appendUtf8Decoded(std::wstring& out, const char* begin, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const e = reinterpret_cast<const unsigned char*>(end);
  while (p != e) {
    if (*p < 0x80) {
      out.push_back(static_cast<wchar_t>(*p++));
      continue;
    }
    std::uint32_t code = 0;
    std::size_t bad = 0;
    const std::size_t length = detail::decodeUtf8(p, e, code, bad);
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      p += bad;
    } else {
      detail::appendCodePoint(out, code);
      p += length;
    }
  }
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
