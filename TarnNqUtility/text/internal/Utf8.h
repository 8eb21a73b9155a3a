#pragma once

// UTF-8 checks and decoding for the CSV readers, written out by hand so nothing depends on the process locale.
// Internal: not installed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

// The length of the well-formed UTF-8 sequence at [p, end) (p != end), storing its code point in `code`; or 0
// when the bytes there are not one, storing in `badLength` the length of the maximal ill-formed prefix (>= 1).
inline std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end, std::uint32_t& code,
                                std::size_t& badLength) {
  const unsigned char lead = *p;
  badLength = 1;
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    if (lead == 0xE0) {
      low = 0xA0; // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F; // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F; // nothing above U+10FFFF
    }
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i == end || p[i] < low || p[i] > high) {
      badLength = i;
      return 0;
    }
    code = (code << 6) | (p[i] & 0x3FU);
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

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
    const std::size_t length = utf8Sequence(p, e, code, bad);
    if (length == 0) {
      return reinterpret_cast<const char*>(p);
    }
    p += length;
  }
  return end;
}

// Appends one code point to wide text: one wchar_t where it holds 32 bits, a surrogate pair above U+FFFF where it
// holds 16 (UTF-16).
inline void appendCodePoint(std::wstring& out, std::uint32_t code) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(code));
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
    const std::size_t length = utf8Sequence(p, e, code, bad);
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      p += bad;
    } else {
      appendCodePoint(out, code);
      p += length;
    }
  }
}

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
