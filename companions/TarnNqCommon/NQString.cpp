/*
 * Holds wide text in one std::wstring and converts it to and from UTF-8 by hand, or cuts it into
 * pieces. Both conversions walk their input once, building the result in a local, so a refused
 * input throws and leaves no partial result behind. The decoder checks each sequence against the
 * byte ranges its lead byte allows, while the encoder joins surrogate pairs before choosing a byte
 * count. Splitting records piece boundaries first and copies text afterwards.
 */
#include <TarnNqCommon/NQString.h>

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

NQString::NQString() = default;
// Constructing a std::wstring from a null pointer is undefined, hence the substitution.
NQString::NQString(const wchar_t* source) : text(source != nullptr ? source : L"") {}
NQString::NQString(std::wstring source) : text(std::move(source)) {}
NQString::NQString(const NQString& other) = default;
NQString::NQString(NQString&& other) noexcept = default;
NQString& NQString::operator=(const NQString& other) = default;
NQString& NQString::operator=(NQString&& other) noexcept = default;
NQString::~NQString() = default;

const wchar_t* NQString::getWString() const { return text.c_str(); }
std::size_t NQString::getLength() const { return text.size(); }
bool NQString::isEmpty() const { return text.empty(); }
bool NQString::operator==(const NQString& other) const { return text == other.text; }

namespace {

// Callers pass the offset of the sequence's first byte even when a later byte is wrong: 41 E2 28
// reports byte 1. Since this never returns, length and code are always set once the lead-byte
// branches are passed.
[[noreturn]] void refuseUtf8(std::size_t offset) {
  throw std::range_error("NQString::fromUtf8: not UTF-8 at byte " + std::to_string(offset));
}

} // namespace

NQString NQString::fromUtf8(std::string_view utf8) {
  NQString result;
  std::wstring& out = result.text;
  // Enough for any input, as no sequence yields more code units than it has bytes.
  out.reserve(utf8.size());
  const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = begin + utf8.size();
  for (const unsigned char* p = begin; p != end;) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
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
      refuseUtf8(static_cast<std::size_t>(p - begin));
    }
    // Must come before the loop below, which reads up to p[length - 1].
    if (static_cast<std::size_t>(end - p) < length) {
      refuseUtf8(static_cast<std::size_t>(p - begin));
    }
    for (std::size_t i = 1; i < length; ++i) {
      if (p[i] < low || p[i] > high) {
        refuseUtf8(static_cast<std::size_t>(p - begin));
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (p[i] & 0x3FU);
      // The narrowed range applies to the second byte only; later ones may be anything from 80 to
      // BF.
      low = 0x80;
      high = 0xBF;
    }
    // With 16-bit units, U+1F600 becomes 0xF600 after the subtraction, giving D83D and DE00.
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FFU)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    p += length;
  }
  return result;
}

std::string NQString::toUtf8() const {
  // A negative 32-bit wchar_t becomes a value far above U+10FFFF and is refused below.
  const auto unit = [](wchar_t c) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i != text.size(); ++i) {
    std::uint32_t code = unit(text[i]);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
      continue;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      // At the end of the text the 0 fails the range test, so a final high surrogate is refused.
      const std::uint32_t next = i + 1 != text.size() ? unit(text[i + 1]) : 0;
      if (next < 0xDC00 || next > 0xDFFF) {
        throw std::range_error("NQString::toUtf8: a lone surrogate at code unit " + std::to_string(i));
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      // Steps over the low surrogate just consumed.
      ++i;
    } else if ((code >= 0xDC00 && code <= 0xDFFF) || code > 0x10FFFF) {
      throw std::range_error("NQString::toUtf8: no UTF-8 form for code unit " + std::to_string(i));
    }
    // Leads and middle bytes are written here, and the last byte is shared by all lengths: 0x20AC
    // gives E2, 82, then AC.
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else {
      if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      }
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

NQBuffer<NQString> NQString::split(const NQString& separator) const {
  if (text.empty()) {
    return {};
  }
  // An empty separator would be found at begin every time without advancing, so the loop below
  // would never end.
  if (separator.text.empty()) {
    NQBuffer<NQString> whole(1);
    whole[0] = *this;
    return whole;
  }
  // Find the piece boundaries first so the buffer is allocated once at its final size.
  std::vector<std::pair<std::size_t, std::size_t>> bounds; // (begin, length)
  std::size_t begin = 0;
  for (;;) {
    const std::size_t found = text.find(separator.text, begin);
    if (found == std::wstring::npos) {
      bounds.emplace_back(begin, text.size() - begin);
      break;
    }
    bounds.emplace_back(begin, found - begin);
    // Matches don't overlap: "aaa" split by "aa" gives "" and "a". After a trailing separator
    // begin equals the text size, and the next search fails and adds the empty last piece.
    begin = found + separator.text.size();
  }
  NQBuffer<NQString> pieces(bounds.size());
  for (std::uint32_t i = 0; i < pieces.count; ++i) {
    pieces[i].text.assign(text, bounds[i].first, bounds[i].second);
  }
  return pieces;
}

} // namespace Tarnwick::Vistrelle::Foundation
