#pragma once

// The one writing of the CSV format, for wide text and for UTF-8 bytes alike. Internal: not installed.

#include <TarnNqUtility/platform/Pages.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

template <class CharT>
bool needsQuoting(std::basic_string_view<CharT> field) {
  return findSpecial(field.data(), field.data() + field.size()) != field.data() + field.size();
}

template <class CharT>
void appendQuoted(std::basic_string<CharT>& text, std::basic_string_view<CharT> field) {
  text.push_back(CharT('"'));
  std::size_t from = 0;
  for (std::size_t quote = field.find(CharT('"')); quote != std::basic_string_view<CharT>::npos;
       quote = field.find(CharT('"'), from)) {
    text.append(field.substr(from, quote + 1 - from));
    text.push_back(CharT('"'));
    from = quote + 1;
  }
  text.append(field.substr(from));
  text.push_back(CharT('"'));
}

// Writes the rows of `rows` (any source: rowCount(), fieldCount(r), field(r, f) as a basic_string_view<CharT>)
// under `dialect`. With EachCrAndLf the rows are joined by LF with none after the last, and a last row of exactly
// one empty field is written as `""` so that it is not lost; with CrLfAsOne every row is followed by CR LF. A
// field is quoted when it holds a comma, LF, CR or double quote, and, when the dialect skips a leading byte-order
// mark, also the text's first field when it starts with one. Rows with no fields add nothing.
template <class CharT, class Rows>
std::basic_string<CharT> composeRows(const Rows& rows, const NQCSVDialect& dialect, std::size_t reserve) {
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  std::size_t last = rows.rowCount(); // one past the last row that has fields, the last row written
  while (last != 0 && rows.fieldCount(last - 1) == 0) {
    --last;
  }
  std::basic_string<CharT> text;
  text.reserve(reserve);
  platform::adviseLargeBuffer(text.data(), (reserve + 1) * sizeof(CharT)); // a large text: far fewer page faults
  bool first = true; // the next field written is the text's first
  for (std::size_t r = 0; r != last; ++r) {
    const std::size_t count = rows.fieldCount(r);
    if (count == 0) {
      continue; // cannot be written: not even a line break
    }
    if (!crLfAsOne && r + 1 == last && count == 1 && rows.field(r, 0).empty()) {
      text.push_back(CharT('"')); // an empty line would vanish at the end of the text
      text.push_back(CharT('"'));
      text.push_back(CharT('\n'));
      continue;
    }
    for (std::size_t f = 0; f != count; ++f) {
      const std::basic_string_view<CharT> field = rows.field(r, f);
      const bool markFirst =
          first && dialect.skipByteOrderMark && byteOrderMarkLength(field.data(), field.data() + field.size()) != 0;
      first = false;
      if (markFirst || needsQuoting(field)) {
        appendQuoted(text, field);
      } else {
        text.append(field);
      }
      text.push_back(CharT(','));
    }
    if (crLfAsOne) {
      text.back() = CharT('\r');
      text.push_back(CharT('\n'));
    } else {
      text.back() = CharT('\n');
    }
  }
  if (!crLfAsOne && !text.empty()) {
    text.pop_back();
  }
  return text;
}

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
