#pragma once

/// @file
/// NQCSVParser: CSV parsed into and composed from a table of wide strings.
/// @ingroup text

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>

#include <string>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVParser: reads comma-separated text into a table of rows of fields, and writes a table back as text.
///
/// The table is a std::vector<std::vector<std::wstring>>: rows in text order, each row's fields in text order, each
/// field its text with the quoting removed. Rows may hold different numbers of fields; nothing pads or compares
/// them, there is no header row and no typing of fields (NQCSVImportHelper::getDouble reads numbers from fields).
///
/// The text format, as `parse` reads it. Each wchar_t is one code unit judged by itself (one UTF-32 code unit on
/// Linux, one UTF-16 code unit on Windows; nothing is decoded or normalised). Only comma, LF, CR and the double quote
/// have a meaning; every other code unit, including space, tab, NUL and the byte-order mark U+FEFF, is ordinary field
/// text.
///  - A comma outside quoting ends a field.
///  - Every LF and every CR outside quoting ends the field and the row, each by itself: CR LF is two line breaks,
///    so "a\r\nb" is three rows, `a`, one empty field, `b`. An empty line is a row of one empty field. A line break
///    at the very end of the text starts no further row, and the last row needs no line break.
///  - A double quote outside quoting opens quoting wherever it stands and discards what the field held before it.
///    Inside quoting, commas, CR and LF are field text, two double quotes in a row are one double quote, and any
///    other double quote closes quoting. Ordinary code units after a closing quote, up to the next separator, are
///    discarded. A field in which quoting opens again after it closed keeps the text of the new quoted stretch:
///    `"ab" "c,d",x` gives `c,d` and `x`.
///  - Quoting that is never closed runs to the end of the text.
///  - A text ending in a comma ends with an empty field. An empty last field with nothing after it is kept only when
///    quoting touched it: `a,""` gives `a` and an empty field, and the text `""` is one row of one empty field,
///    while the text `a,` gives `a` and an empty field through its comma.
///  - White space is never trimmed; there are no comments, no escape other than the doubled quote, and no special
///    handling of a byte-order mark (it stays in the first field unless a quote opens after it).
/// `parse` never rejects a text: stray and unbalanced quotes read as above. A returned row never has zero fields.
///
/// `compose` writes the table in a subset of that format: fields joined by commas, rows by a single LF (never CR
/// LF), no line break after the last row. A field is quoted, with each double quote doubled, exactly when it holds
/// a comma, LF, CR or double quote; leading and trailing spaces are kept unquoted, and an empty field is written as
/// nothing, except that when the last row written holds exactly one empty field it is written as `""` so that the
/// row is not lost. A row with no fields cannot be written in this format: it adds nothing, not even a line break,
/// and is missing when the text is read back. For every table whose rows all hold at least one field,
/// parse(compose(table)) == table.
///
/// Both operations run in one pass, linear in the size of their input.
///
/// The overloads taking an NQCSVDialect read and write other dialects of the format (another separator, CR LF as
/// one line break, a quote inside a field read as text, comment lines, a limit on fields, a skipped byte-order
/// mark, strict reading); with a default-constructed dialect they give exactly what the overloads without one give. A
/// strict reading refuses what the lenient one repairs, with an NQCSVError naming the line and column. Composing under
/// a dialect writes text that parsing under the same dialect reads back as the same table, for every table whose rows
/// all hold at least one field. NQCSVTable reads UTF-8 text into a compact table, NQCSVReader reads a file record by
/// record.
///
/// Ownership: both return a new value owned by the caller and only read their argument. The class has no state: an
/// instance carries nothing and none is needed.
///
/// Threading: no shared state, so any number of threads may call them at once. A large text (from about a million
/// code units) is parsed, and a large table composed, on the threads of the calling oneTBB task arena: the text is
/// cut at row ends outside quoting and the pieces are joined in order, so the result, and a strict reading's
/// refusal, are exactly those of one pass. A call from inside a parallel loop's body or a task arena works; it uses
/// at most the threads that arena allows.
///
/// Errors: they throw only std::bad_alloc (or the standard length error) when memory runs out; nothing partial is
/// returned then. No text is rejected, except by a strict dialect, or for a field longer than the dialect's
/// maxFieldSize, which throw NQCSVError. A dialect whose separator or comment prefix cannot work throws
/// std::invalid_argument before anything is read or written (NQCSVDialect::validate).
class TARNNQUTILITY_API NQCSVParser {
public:
  /// One row: its fields in text order.
  using Row = std::vector<std::wstring>;
  /// The rows in text order.
  using Table = std::vector<Row>;

  /// Reads `text` into a table (an empty text gives no rows).
  static Table parse(const std::wstring& text);
  /// Writes `table` as text that parse() reads back as the same table (rows with no fields are not written).
  static std::wstring compose(const Table& table);

  /// Reads `text` under `dialect`; throws NQCSVError when a strict dialect refuses it.
  static Table parse(const std::wstring& text, const NQCSVDialect& dialect);
  /// Writes `table` as text that parse(text, dialect) reads back as the same table.
  static std::wstring compose(const Table& table, const NQCSVDialect& dialect);
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
