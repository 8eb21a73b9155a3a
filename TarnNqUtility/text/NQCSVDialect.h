#pragma once

/// @file
/// NQCSVDialect: the line break, byte-order mark and strictness a CSV text is read and written with.
/// @ingroup text

#include <TarnNqUtility/Export.h>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVDialect: the reading and writing choices of a CSV text beyond the library's own format.
///
/// A default-constructed dialect is the library's own format exactly as NQCSVParser::parse(text) and
/// NQCSVParser::compose(table) read and write it: every CR and every LF is a line break of its own, a byte-order mark
/// is ordinary text, and no text is refused. The settings:
///  - `lineBreak`: `EachCrAndLf` (the default) or `CrLfAsOne`, where CR LF outside quoting is one line break, as
///    files written on Windows and by spreadsheet programs have it; a lone CR and a lone LF are line breaks too.
///    Composing with `CrLfAsOne` writes CR LF after every row, the last one included.
///  - `skipByteOrderMark`: a byte-order mark at the very start of the text (U+FEFF in wide text, the bytes EF BB BF
///    in UTF-8) is dropped before reading. Composing with it set quotes a first field that starts with the mark, so
///    that the mark survives a read back.
///  - `strict`: text that the lenient reading repairs is refused with an NQCSVError naming its line and column: a
///    double quote inside a field that did not start with one, text between a closing quote and the next separator,
///    quoting that is never closed, and (for UTF-8 text) bytes that are not UTF-8. Composing ignores it.
/// `rfc4180()` is the dialect of the files most programs exchange: CR LF as one line break, the mark skipped, lenient.
///
/// Lines and columns in errors are 1-based and count the text as an editor shows it: each line break of the dialect
/// (also one inside a quoted field) starts a new line, and columns count code units (bytes of UTF-8) from the
/// start of the line, a skipped byte-order mark not counted.
///
/// Ownership: a plain value of three settings; copies are independent.
///
/// Threading: a value type; concurrent reads are safe, a change needs the caller's exclusion.
///
/// Errors: none; nothing here allocates or throws.
struct TARNNQUTILITY_API NQCSVDialect {
  /// How CR and LF outside quoting end a row.
  enum class LineBreak {
    EachCrAndLf, ///< every CR and every LF ends a row by itself: CR LF is two line breaks
    CrLfAsOne    ///< CR LF is one line break; a lone CR or LF is one too
  };

  LineBreak lineBreak = LineBreak::EachCrAndLf; ///< how CR and LF end a row
  bool skipByteOrderMark = false;               ///< drop a byte-order mark at the very start of the text
  bool strict = false;                          ///< refuse what the lenient reading repairs (NQCSVError)

  /// CR LF as one line break, a leading byte-order mark skipped, not strict.
  static constexpr NQCSVDialect rfc4180() { return NQCSVDialect{LineBreak::CrLfAsOne, true, false}; }

  /// Dialects are equal when all three settings are.
  friend constexpr bool operator==(const NQCSVDialect& a, const NQCSVDialect& b) {
    return a.lineBreak == b.lineBreak && a.skipByteOrderMark == b.skipByteOrderMark && a.strict == b.strict;
  }
  /// Dialects differ when any setting does.
  friend constexpr bool operator!=(const NQCSVDialect& a, const NQCSVDialect& b) { return !(a == b); }
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
