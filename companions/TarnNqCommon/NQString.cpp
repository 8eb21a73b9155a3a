/*
 * Holds wide text in one std::wstring and converts it to and from UTF-8. Both conversions walk
 * their input one code point at a time: one helper from Utf8Coding.h reads it and returns the
 * units it took, another writes it out, and a returned length of zero ends the walk with
 * std::range_error. Splitting compares code units and decodes nothing.
 */
#include <TarnNqCommon/NQString.h>

#include <TarnNqCommon/internal/Utf8Coding.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

NQString::NQString() = default;
// The null test must come first, because building a std::wstring from a null pointer is undefined.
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

[[noreturn]] void refuseUtf8(std::size_t offset) {
  throw std::range_error("NQString::fromUtf8: not UTF-8 at byte " + std::to_string(offset));
}

} // namespace

NQString NQString::fromUtf8(std::string_view utf8) {
  NQString result;
  std::wstring& out = result.text;
  // A sequence never yields more wchar_t units than it has bytes, so this one reservation covers
  // the whole loop.
  out.reserve(utf8.size());
  const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = begin + utf8.size();
  for (const unsigned char* p = begin; p != end;) {
    std::uint32_t code = 0;
    std::size_t bad = 0;
    const std::size_t length = detail::decodeUtf8(p, end, code, bad);
    if (length == 0) {
      // The offset is that of the sequence's first byte, not of the byte that broke it: 'a', 0xE2,
      // 0x28 reports byte 1.
      refuseUtf8(static_cast<std::size_t>(p - begin));
    }
    detail::appendCodePoint(out, code);
    p += length;
  }
  return result;
}

std::string NQString::toUtf8() const {
  std::string out;
  out.reserve(text.size());
  const wchar_t* const begin = text.data();
  const wchar_t* const end = begin + text.size();
  for (const wchar_t* p = begin; p != end;) {
    std::uint32_t code = 0;
    const std::size_t units = detail::readWideCodePoint(p, end, code);
    if (units == 0) {
      const auto at = std::to_string(p - begin);
      // On refusal `code` still holds the offending unit, so it can choose the message; a lone low
      // surrogate such as 0xDC00 gets the second one.
      throw std::range_error(code >= 0xD800 && code <= 0xDBFF ? "NQString::toUtf8: a lone surrogate at code unit " + at
                                                              : "NQString::toUtf8: no UTF-8 form for code unit " + at);
    }
    char bytes[4];
    out.append(bytes, detail::encodeUtf8(code, bytes));
    p += units;
  }
  return out;
}

NQBuffer<NQString> NQString::split(const NQString& separator) const {
  if (text.empty()) {
    return {};
  }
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
      // After a trailing separator `begin` equals the text's size, which makes this last piece
      // empty.
      bounds.emplace_back(begin, text.size() - begin);
      break;
    }
    bounds.emplace_back(begin, found - begin);
    // Stepping over the whole separator keeps matches from overlapping: "aaa" split at "aa" gives
    // "" and "a".
    begin = found + separator.text.size();
  }
  NQBuffer<NQString> pieces(bounds.size());
  for (std::uint32_t i = 0; i < pieces.count; ++i) {
    pieces[i].text.assign(text, bounds[i].first, bounds[i].second);
  }
  return pieces;
}

} // namespace Tarnwick::Vistrelle::Foundation
