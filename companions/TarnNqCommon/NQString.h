#pragma once

#include <TarnNqCommon/Export.h>
#include <TarnNqCommon/NQBuffer.h>

#include <string>

namespace Tarnwick::Vistrelle::Foundation {

/// A wide-text value type.
///
/// The text is a sequence of wchar_t code units held by value; nothing is decoded or normalised (on Linux a wchar_t
/// is one UTF-32 code unit). Construction from a null pointer gives the empty string.
///
/// Ownership: a plain value; copies are independent.
///
/// Threading: concurrent const calls are safe; anything that changes a string needs the caller's exclusion.
///
/// Errors: operations that allocate may throw std::bad_alloc (split also std::length_error); the queries and the
/// moves do not throw.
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
  /// True when the code units differ.
  bool operator!=(const NQString& other) const { return !(*this == other); }

private:
  std::wstring text;
};

} // namespace Tarnwick::Vistrelle::Foundation
