#pragma once

// The one writing of the CSV format, for wide text and for UTF-8 bytes alike. Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::detail {

template <class CharT>
bool needsQuoting(std::basic_string_view<CharT> field, CharT separator) {
  return findSpecial(field.data(), field.data() + field.size(), separator) != field.data() + field.size();
}

// Where composed text goes: its size counted, appended to a string, or written through a pointer into text sized
// for it. Each has put(unit) and append(from, count).
template <class CharT>
struct CountingOut {
  std::size_t size = 0;
  void put(CharT) { ++size; }
  void append(const CharT*, std::size_t count) { size += count; }
};
template <class CharT>
struct StringOut {
  std::basic_string<CharT>& text;
  void put(CharT c) { text.push_back(c); }
  void append(const CharT* from, std::size_t count) { text.append(from, count); }
};
template <class CharT>
struct PointerOut {
  CharT* at;
  void put(CharT c) { *at++ = c; }
  void append(const CharT* from, std::size_t count) { at = std::copy(from, from + count, at); }
};

// The writing of rows, the one place of its rules, for the serial compose and for each block of the parallel one.
// `Rows` is any source of rows: rowCount(), fieldCount(r), field(r, f) as a basic_string_view<CharT>.
//  - Rows with no fields add nothing (not even a line break), and the rows after the last one with fields do not
//    count: the text ends with the last row that has fields.
//  - Fields are joined by the dialect's separator. A field is quoted when it holds the separator, LF, CR or double
//    quote (each double quote in it doubled); when the dialect skips a leading byte-order mark, also the text's
//    first field when it starts with one, so that the mark survives a read back; and when the dialect has comment
//    lines, a row's first field that starts with the comment prefix, so that the row is not read back as one.
//  - With EachCrAndLf the rows are joined by LF with none after the last, and a last row of exactly one empty
//    field is written as `""` so that it is not lost; with CrLfAsOne every row is followed by CR LF.
template <class CharT, class Rows>
class RowWriter {
public:
  using View = std::basic_string_view<CharT>;

  RowWriter(const Rows& rows_, const NQCSVDialect& dialect)
      : rows(rows_), crLfAsOne(dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne),
        quoteMark(dialect.skipByteOrderMark), separator(separatorOf<CharT>(dialect)),
        commentPrefix(static_cast<CharT>(static_cast<unsigned char>(dialect.commentPrefix))) {
    last = rows.rowCount();
    while (last != 0 && rows.fieldCount(last - 1) == 0) {
      --last;
    }
    while (firstRow != last && rows.fieldCount(firstRow) == 0) {
      ++firstRow;
    }
  }

  // One past the last row written.
  std::size_t end() const { return last; }

  // Writes row `r` (below end()) to `out`, with the line break that follows it.
  template <class Out>
  void write(std::size_t r, Out& out) const {
    const std::size_t count = rows.fieldCount(r);
    if (count == 0) {
      return; // cannot be written: not even a line break
    }
    if (!crLfAsOne && r + 1 == last && count == 1 && rows.field(r, 0).empty()) {
      out.put(CharT('"')); // an empty line would vanish at the end of the text
      out.put(CharT('"'));
      return;
    }
    for (std::size_t f = 0; f != count; ++f) {
      if (f != 0) {
        out.put(separator);
      }
      const View field = rows.field(r, f);
      if (needsQuoting(field, separator) || (f == 0 && startsSpecially(field, r))) {
        writeQuoted(field, out);
      } else {
        out.append(field.data(), field.size());
      }
    }
    if (crLfAsOne) {
      out.put(CharT('\r'));
      out.put(CharT('\n'));
    } else if (r + 1 != last) {
      out.put(CharT('\n'));
    }
  }

private:
  // Whether row r's first field `field` starts with what a reading would take for a comment line's mark or, in
  // the text's first row, for a byte-order mark.
  bool startsSpecially(View field, std::size_t r) const {
    return (commentPrefix != CharT(0) && !field.empty() && field.front() == commentPrefix) ||
           (r == firstRow && quoteMark && byteOrderMarkLength(field.data(), field.data() + field.size()) != 0);
  }

  template <class Out>
  static void writeQuoted(View field, Out& out) {
    out.put(CharT('"'));
    std::size_t from = 0;
    for (std::size_t quote = field.find(CharT('"')); quote != View::npos; quote = field.find(CharT('"'), from)) {
      out.append(field.data() + from, quote + 1 - from);
      out.put(CharT('"'));
      from = quote + 1;
    }
    out.append(field.data() + from, field.size() - from);
    out.put(CharT('"'));
  }

  const Rows& rows;
  bool crLfAsOne;
  bool quoteMark;
  CharT separator;
  CharT commentPrefix;
  std::size_t last = 0;     // one past the last row that has fields
  std::size_t firstRow = 0; // the first row that has fields: its first field is the text's
};

// Writes the rows of `rows` under `dialect` (see RowWriter), reserving `reserve` code units for the text.
template <class CharT, class Rows>
std::basic_string<CharT> composeRows(const Rows& rows, const NQCSVDialect& dialect, std::size_t reserve) {
  const RowWriter<CharT, Rows> writer(rows, dialect);
  std::basic_string<CharT> text;
  text.reserve(reserve);
  // No large-page advice here: the serial compose's one thread fills the text as fast as the kernel can compact
  // memory for large pages, so the advice only adds the compaction (one core, a 200 MB table of numbers, page cache
  // filling most of memory: 0.62 s advised against 0.57 s without large pages, medians of 5).
  StringOut<CharT> out{text};
  for (std::size_t r = 0; r != writer.end(); ++r) {
    writer.write(r, out);
  }
  return text;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
