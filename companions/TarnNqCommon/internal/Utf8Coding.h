#pragma once

// The one coding of UTF-8 in the house: the reading of one well-formed sequence, the writing of one code point, and
// the reading of one code point from wide text (a surrogate pair, where the text came from UTF-16, is one). Every
// conversion between wide text and UTF-8 (NQString's, the platform layer's path encoder, the CSV readers') is
// built on these, so the forms accepted and refused are the same everywhere. Written out by hand so nothing
// depends on the process locale.
//
// It lives here, in the lowest library, because both TarnNqCommon and TarnNqUtility (which links it) use it.
// Header only and not installed: nothing public includes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation::detail {

// The length of the well-formed UTF-8 sequence at [p, end) (p != end), storing its code point in `code`; or 0
// when the bytes there are not one (an overlong form, a surrogate, a value above U+10FFFF, a stray or missing
// continuation byte), storing in `badLength` the length of the maximal ill-formed prefix (>= 1).
inline std::size_t decodeUtf8(const unsigned char* p, const unsigned char* end, std::uint32_t& code,
                              std::size_t& badLength) noexcept {
  const unsigned char lead = *p;
  badLength = 1;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80; // the range of the second byte, narrowed for the leads that need it
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
    high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
    high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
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

// Writes the UTF-8 form of `code` (at most U+10FFFF, not a surrogate) into `out` and returns its length, 1 to 4.
inline std::size_t encodeUtf8(std::uint32_t code, char* out) noexcept {
  const auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
  if (code < 0x80) {
    out[0] = byte(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = byte(0xC0 | (code >> 6));
    out[1] = byte(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = byte(0xE0 | (code >> 12));
    out[1] = byte(0x80 | ((code >> 6) & 0x3F));
    out[2] = byte(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (code >> 18));
  out[1] = byte(0x80 | ((code >> 12) & 0x3F));
  out[2] = byte(0x80 | ((code >> 6) & 0x3F));
  out[3] = byte(0x80 | (code & 0x3F));
  return 4;
}

// The code point at [p, end) of wide text (p != end): stores it in `code` and returns the code units it takes, 1,
// or 2 for a high surrogate directly followed by a low one; returns 0 when it has no UTF-8 form (a lone
// surrogate, a value above U+10FFFF, a negative 32-bit unit).
inline std::size_t readWideCodePoint(const wchar_t* p, const wchar_t* end, std::uint32_t& code) noexcept {
  // A negative 32-bit wchar_t becomes a value far above U+10FFFF and is refused below.
  const auto unit = [](wchar_t c) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); };
  code = unit(*p);
  if (code >= 0xD800 && code <= 0xDBFF) {
    const std::uint32_t low = p + 1 != end ? unit(p[1]) : 0;
    if (low < 0xDC00 || low > 0xDFFF) {
      return 0;
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    return 2;
  }
  return (code >= 0xDC00 && code <= 0xDFFF) || code > 0x10FFFF ? 0 : 1;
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

} // namespace Tarnwick::Vistrelle::Foundation::detail
