#pragma once

#include <TarnNqCommon/Export.h>
#include <TarnNqCommon/NQBuffer.h>

#include <string>

namespace Tarnwick::Vistrelle::Foundation {

// NQString: a wide-text value type.
//
// The text is a sequence of wchar_t code units held by value; nothing is decoded or normalised (on Linux a wchar_t
// is one UTF-32 code unit). Copies are independent. Construction from a null pointer gives the empty string.
//
// Threading: a plain value. Concurrent const calls are safe; anything that changes a string needs the caller's
// exclusion.
class TARNNQCOMMON_API NQString {
public:
  NQString();
  // The NUL-terminated text at `text`; a null pointer gives the empty string.
  NQString(const wchar_t* text); // NOLINT(google-explicit-constructor): text converts naturally
  NQString(std::wstring text);   // NOLINT(google-explicit-constructor)
  NQString(const NQString& other);
  NQString(NQString&& other) noexcept;
  NQString& operator=(const NQString& other);
  NQString& operator=(NQString&& other) noexcept;
  ~NQString();

  // The text, NUL-terminated. Valid while the string lives and is not changed.
  const wchar_t* getWString() const;
  // The number of code units.
  std::size_t getLength() const;
  bool isEmpty() const;

  // The pieces between successive occurrences of `separator`, in order. The rules:
  //  - empty text gives no piece at all (an empty buffer);
  //  - text without the separator gives one piece, the whole text;
  //  - a leading, trailing or doubled separator gives an empty piece at that place
  //    ("a,,b" gives "a", "", "b"; ",a," gives "", "a", "");
  //  - an empty separator gives the whole text as one piece.
  // Throws std::bad_alloc when memory runs out, std::length_error past 2^32 - 1 pieces.
  NQBuffer<NQString> split(const NQString& separator) const;

  bool operator==(const NQString& other) const;
  bool operator!=(const NQString& other) const { return !(*this == other); }

private:
  std::wstring text;
};

} // namespace Tarnwick::Vistrelle::Foundation
