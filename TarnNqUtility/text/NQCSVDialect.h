#pragma once

/// @file
/// NQCSVDialect: the separator, line break, quote rule, comment lines, field limit, byte-order mark and strictness a
/// CSV text is read and written with.
/// @ingroup text

#include <TarnNqUtility/Export.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

struct NQCSVSniffed;

/// NQCSVDialect: the reading and writing choices of a CSV text beyond the library's own format.
///
/// A default-constructed dialect is the library's own format exactly as NQCSVParser::parse(text) and
/// NQCSVParser::compose(table) read and write it: the comma separates fields, every CR and every LF is a line break
/// of its own, a double quote opens quoting wherever it stands, there are no comment lines and no limit on a
/// field, a byte-order mark is ordinary text, and no text is refused. The settings:
///  - `separator`: the code unit that separates fields (default `,`), such as `;` or tab. It must be an ASCII code
///    unit other than the double quote, CR and LF (in UTF-8 a code unit above 0x7F is part of a longer
///    character). Composing quotes a field that holds it.
///  - `quoteInField`: `OpensQuoting` (the default) is the library's own rule, by which a double quote outside
///    quoting opens quoting wherever it stands in a field and empties the field. Under `Literal` only a double
///    quote that starts a field opens quoting; one in a field that did not start with one is ordinary text, as
///    Python's csv module and spreadsheet programs read it (`12"` is the field `12"`), and one after a closing
///    quote is dropped with the other code units there. Strict reading refuses such a quote under either rule.
///  - `maxFieldSize`: the most code units (bytes of UTF-8) a field's text may hold once its quoting is removed; 0
///    (the default) means no limit. A longer field is refused with an NQCSVError (FieldTooLong) naming the line
///    and column where the field starts, in strict and lenient reading alike: the guard against a quote that is
///    never closed and would take the rest of a large file into one field. NQCSVReader stops at such a field once
///    it has read a little more than the limit. Composing ignores it.
///  - `commentPrefix`: a code unit (0, the default, for none) that marks a comment line: a line that starts with it
///    outside quoting is skipped whole, its line break included, and still counts as a line for the positions in
///    errors and for NQCSVReader::getLine(). It must be 0 or an ASCII code unit other than the double quote, CR,
///    LF and the separator; composing quotes a row's first field that starts with it.
///  - `lineBreak`: `EachCrAndLf` (the default) or `CrLfAsOne`, where CR LF outside quoting is one line break, as
///    files written on Windows and by spreadsheet programs have it; a lone CR and a lone LF are line breaks too.
///    Composing with `CrLfAsOne` writes CR LF after every row, the last one included.
///  - `skipByteOrderMark`: a byte-order mark at the very start of the text (U+FEFF in wide text, the bytes EF BB BF
///    in UTF-8) is dropped before reading. Composing with it set quotes a first field that starts with the mark, so
///    that the mark survives a read back.
///  - `strict`: text that the lenient reading repairs is refused with an NQCSVError naming its line and column: a
///    double quote inside a field that did not start with one, text between a closing quote and the next separator,
///    quoting that is never closed, and (for UTF-8 text) bytes that are not UTF-8. Composing ignores it.
/// `rfc4180()` is the dialect of the files most programs exchange: CR LF as one line break, the mark skipped, a quote
/// inside a field read as text (`Literal`), lenient. Earlier versions of this library gave rfc4180() the
/// `OpensQuoting` rule, under which one stray quote in a field could take the rest of a file into one field; a
/// caller that relies on that rule sets `quoteInField` back.
///
/// Lines and columns in errors are 1-based and count the text as an editor shows it: each line break of the dialect
/// (also one inside a quoted field) starts a new line, and columns count code units (bytes of UTF-8) from the
/// start of the line, a skipped byte-order mark not counted.
///
/// Ownership: a plain value of its settings; copies are independent.
///
/// Threading: a value type; concurrent reads are safe, a change needs the caller's exclusion.
///
/// Errors: a separator or comment prefix outside the values above is refused with std::invalid_argument by
/// validate() and by every parse, compose and reader that is given the dialect (before it reads or writes
/// anything); nothing else here allocates or throws.
struct TARNNQUTILITY_API NQCSVDialect {
  /// How CR and LF outside quoting end a row.
  enum class LineBreak {
    EachCrAndLf, ///< every CR and every LF ends a row by itself: CR LF is two line breaks
    CrLfAsOne    ///< CR LF is one line break; a lone CR or LF is one too
  };

  /// What a double quote outside quoting does when it does not start a field.
  enum class QuoteInField {
    OpensQuoting, ///< it opens quoting and empties the field, wherever it stands
    Literal       ///< it is ordinary text; only a quote that starts a field opens quoting
  };

  LineBreak lineBreak = LineBreak::EachCrAndLf;           ///< how CR and LF end a row
  bool skipByteOrderMark = false;                         ///< drop a byte-order mark at the very start of the text
  bool strict = false;                                    ///< refuse what the lenient reading repairs (NQCSVError)
  char separator = ',';                                   ///< the code unit between fields
  QuoteInField quoteInField = QuoteInField::OpensQuoting; ///< what a quote inside a field does
  std::size_t maxFieldSize = 0;                           ///< the longest field's text in code units; 0: no limit
  char commentPrefix = 0;                                 ///< the code unit that starts a comment line; 0: none

  /// CR LF as one line break, a leading byte-order mark skipped, a quote inside a field read as text, not strict.
  static constexpr NQCSVDialect rfc4180() noexcept {
    NQCSVDialect dialect{LineBreak::CrLfAsOne, true, false};
    dialect.quoteInField = QuoteInField::Literal;
    return dialect;
  }

  /// Throws std::invalid_argument when the separator or the comment prefix is not one of the values they may take.
  void validate() const;

  /// Guesses the dialect of a CSV file from `sample`, its start (of which the first 64 KiB are looked at; a
  /// sample cut there loses its last, partial record). The guess: the separator among `,` `;` tab `|` that gives
  /// every record the same number of fields, at least two, or else nine records in ten beyond ten records (so
  /// `;` wins over the `,` of decimal commas, which fits all but the header); CR LF as one
  /// line break when a record of the sample ends with CR LF, else each CR and LF; a byte-order mark at the start
  /// skipped; the `Literal` quote rule when a double quote stands inside a field that did not start with one (`12"`),
  /// else the default rule; not strict, no comment prefix, no field limit. A double quote opens quoting at the
  /// start of a field while guessing. hasHeaderRow: the first record names the columns, as the rest of the sample
  /// shows (see NQCSVSniffed). No guess (an empty optional) when no separator fits, when two fit equally well, or
  /// when quoting opened in the sample never closes. Reads only `sample`; allocates; throws only std::bad_alloc.
  static std::optional<NQCSVSniffed> sniff(std::string_view sample);

  /// Dialects are equal when all their settings are.
  friend constexpr bool operator==(const NQCSVDialect& a, const NQCSVDialect& b) noexcept {
    return a.lineBreak == b.lineBreak && a.skipByteOrderMark == b.skipByteOrderMark && a.strict == b.strict &&
           a.separator == b.separator && a.quoteInField == b.quoteInField && a.maxFieldSize == b.maxFieldSize &&
           a.commentPrefix == b.commentPrefix;
  }
  /// Dialects differ when any setting does.
  friend constexpr bool operator!=(const NQCSVDialect& a, const NQCSVDialect& b) noexcept { return !(a == b); }
};

/// NQCSVSniffed: what NQCSVDialect::sniff guessed about a file: its dialect, and whether its first record is a
/// header.
///
/// `hasHeaderRow` is a vote of the columns over the first 64 records of the sample: a column whose other fields
/// are all numbers votes for a header when its first field is not a number, against when it is; a column whose
/// other fields all have one length votes for a header when the first field's length differs, against when it is
/// the same; a header is guessed when more columns vote for one than against. A first record that leaves a name
/// empty or repeats one is taken for data. (Numbers as NQCSVImportHelper::readDouble reads them, with a decimal point
/// or a decimal comma.)
///
/// Ownership: a plain value; copies are independent.
///
/// Threading: a value type; concurrent reads are safe, a change needs the caller's exclusion.
///
/// Errors: none; nothing here allocates or throws.
struct NQCSVSniffed {
  NQCSVDialect dialect;      ///< the guessed dialect, ready for a reader or parse
  bool hasHeaderRow = false; ///< the first record names the columns
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
