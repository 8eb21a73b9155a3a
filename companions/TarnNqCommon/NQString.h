#pragma once

/// @file
/// NQString, the wide string of the kit, and its UTF-8 conversions.
/// @ingroup common

#include <TarnNqCommon/Export.h>
#include <TarnNqCommon/NQBuffer.h>

#include <string>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup common
/// @{

/// A wide-text value type.
///
/// The text is a sequence of wchar_t code units held by value; nothing is decoded or normalised. A wchar_t is one
/// UTF-32 code unit on Linux and one UTF-16 code unit on Windows, so the same text may have different lengths
/// there. Construction from a null pointer gives the empty string.
///
/// Ownership: a plain value; copies are independent.
///
/// Threading: concurrent const calls are safe; anything that changes a string needs the caller's exclusion.
///
/// UTF-8: `fromUtf8` and `toUtf8` convert between the wide text and UTF-8 bytes by hand, the same under every
/// locale, so no std::wstring_convert is needed. Where wchar_t holds 32 bits each code unit is one code point;
/// where it holds 16 (UTF-16) a code point above U+FFFF is a surrogate pair. They refuse, with std::range_error,
/// what has no form on the other side: fromUtf8 any byte sequence that is not well-formed UTF-8 (a stray
/// continuation byte, a truncated sequence, an overlong form, an encoded surrogate, a value above U+10FFFF);
/// toUtf8 a lone surrogate (a high one directly followed by a low one is one code point, also where wchar_t holds
/// 32 bits), a value above U+10FFFF or a negative code unit. NUL is an ordinary character both ways.
///
/// Errors: operations that allocate may throw std::bad_alloc (split also std::length_error); fromUtf8 and toUtf8
/// throw std::range_error as above; the queries and the moves do not throw.
class TARNNQCOMMON_API NQString {
public:
  /// The empty string.
  NQString();
  /// The NUL-terminated text at `text`; a null pointer gives the empty string.
  NQString(const wchar_t* text); // NOLINT(google-explicit-constructor): text converts naturally
  /// The code units of `text`.
  NQString(std::wstring text); // NOLINT(google-explicit-constructor)
  /// An independent copy of `other`.
  NQString(const NQString& other);
  /// Takes `other`'s text; `other` is left valid but unspecified.
  NQString(NQString&& other) noexcept;
  /// Replaces the text with a copy of `other`'s.
  NQString& operator=(const NQString& other);
  /// Takes `other`'s text; `other` is left valid but unspecified.
  NQString& operator=(NQString&& other) noexcept;
  ~NQString();

  /// The text, NUL-terminated. Valid while the string lives and is not changed.
  const wchar_t* getWString() const;
  /// The number of code units.
  std::size_t getLength() const;
  /// True when the text has no code unit.
  bool isEmpty() const;

  /// The pieces between successive occurrences of `separator`, in order. The rules:
  ///  - empty text gives no piece at all (an empty buffer);
  ///  - text without the separator gives one piece, the whole text;
  ///  - a leading, trailing or doubled separator gives an empty piece at that place
  ///    ("a,,b" gives "a", "", "b"; ",a," gives "", "a", "");
  ///  - an empty separator gives the whole text as one piece.
  ///
  /// Throws std::bad_alloc when memory runs out, std::length_error past 2^32 - 1 pieces.
  NQBuffer<NQString> split(const NQString& separator) const;

  /// True when both hold the same code units.
  bool operator==(const NQString& other) const;
  /// The text of the UTF-8 bytes `utf8`; throws std::range_error when they are not well-formed UTF-8.
  static NQString fromUtf8(std::string_view utf8);
  /// The text as UTF-8 bytes; throws std::range_error for a lone surrogate or a value above U+10FFFF.
  std::string toUtf8() const;

  /// True when the code units differ.
  bool operator!=(const NQString& other) const { return !(*this == other); }

private:
  std::wstring text;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
