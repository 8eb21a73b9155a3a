#include <TarnNqUtility/text/NQCSVParser.h>

#include <cstdint>
#include <iterator>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// Comma, LF, CR and double quote: the only code units with a meaning in the format.
constexpr std::uint64_t specialMask = (1ULL << L',') | (1ULL << L'\n') | (1ULL << L'\r') | (1ULL << L'"');

inline bool isSpecial(wchar_t c) {
  const auto unit = static_cast<std::uint32_t>(c); // wchar_t is signed here: judge the code unit, not the sign
  return unit <= static_cast<std::uint32_t>(L',') && ((specialMask >> unit) & 1U) != 0;
}

inline const wchar_t *skipOrdinary(const wchar_t *p, const wchar_t *end) {
  while (p != end && !isSpecial(*p)) {
    ++p;
  }
  return p;
}

// The field under construction is `spill` followed by the text range [runBegin, runEnd). Most fields are one
// range of the input and go into the row with one exactly sized copy; only a field whose text is broken up (by a
// doubled quote) gathers its earlier pieces in `spill`.
class FieldBuilder {
public:
  void append(const wchar_t *begin, const wchar_t *end) {
    if (begin == runEnd) {
      runEnd = end;
      return;
    }
    if (runBegin != runEnd) {
      spill.append(runBegin, static_cast<std::size_t>(runEnd - runBegin));
    }
    runBegin = begin;
    runEnd = end;
  }

  void clear() {
    spill.clear();
    runBegin = runEnd = nullptr;
  }

  bool isEmpty() const { return spill.empty() && runBegin == runEnd; }

  void moveInto(NQCSVParser::Row &row) {
    if (!spill.empty()) {
      spill.append(runBegin, static_cast<std::size_t>(runEnd - runBegin));
      row.emplace_back(spill); // a copy sized to the field; `spill` keeps its capacity for the next one
    } else if (runBegin != runEnd) {
      row.emplace_back(runBegin, runEnd);
    } else {
      row.emplace_back();
    }
    clear();
  }

private:
  std::wstring spill;
  const wchar_t *runBegin = nullptr;
  const wchar_t *runEnd = nullptr;
};

} // namespace

NQCSVParser::Table NQCSVParser::parse(const std::wstring &text) {
  Table table;
  if (text.empty()) {
    return table;
  }
  const wchar_t *p = text.data();
  const wchar_t *const end = p + text.size();

  FieldBuilder field;
  Row row; // fields of the current row; moved into an exactly sized row of the table when it ends
  bool quoting = false;
  bool skipping = false; // after a closing quote: ordinary code units up to the next separator are dropped
  bool quoted = false;   // quoting touched the current field, so it is a field even when empty

  auto endField = [&] {
    field.moveInto(row);
    skipping = false;
    quoted = false;
  };
  auto endRow = [&] {
    table.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    row.clear();
  };

  while (p != end) {
    if (quoting) {
      const wchar_t *run = p;
      while (p != end && *p != L'"') {
        ++p;
      }
      field.append(run, p);
      if (p == end) {
        break;
      }
      if (p + 1 != end && p[1] == L'"') {
        field.append(p, p + 1); // a doubled quote is one quote of the field
        p += 2;
      } else {
        quoting = false;
        skipping = true;
        ++p;
      }
      continue;
    }

    const wchar_t *run = p;
    p = skipOrdinary(p, end);
    if (!skipping) {
      field.append(run, p);
    }
    if (p == end) {
      break;
    }
    switch (*p++) {
    case L',':
      endField();
      break;
    case L'"':
      // Opening quote: whatever the field held is discarded, and so is the skipping left by an earlier closing
      // quote in the same field, so a reopened quoted stretch is taken whole.
      field.clear();
      quoting = true;
      quoted = true;
      skipping = false;
      break;
    default: // LF or CR, each a line break of its own
      endField();
      endRow();
      break;
    }
  }

  if (!quoting && text.back() == L',') {
    row.emplace_back(); // the text ends with a separator: an empty last field
  } else if (!field.isEmpty() || quoted) {
    endField();
  }
  if (!row.empty()) {
    endRow();
  }
  return table;
}

namespace {

bool needsQuoting(const std::wstring &field) {
  for (const wchar_t c : field) {
    if (isSpecial(c)) {
      return true;
    }
  }
  return false;
}

void appendQuoted(std::wstring &text, const std::wstring &field) {
  text.push_back(L'"');
  std::size_t from = 0;
  for (std::size_t quote = field.find(L'"'); quote != std::wstring::npos; quote = field.find(L'"', from)) {
    text.append(field, from, quote + 1 - from);
    text.push_back(L'"');
    from = quote + 1;
  }
  text.append(field, from, std::wstring::npos);
  text.push_back(L'"');
}

} // namespace

std::wstring NQCSVParser::compose(const Table &table) {
  std::size_t last = table.size(); // one past the last row that has fields, the last row written
  while (last != 0 && table[last - 1].empty()) {
    --last;
  }
  std::size_t plain = 0; // the size without quoting: fields and their separators
  for (std::size_t r = 0; r != last; ++r) {
    for (const std::wstring &field : table[r]) {
      plain += field.size() + 1;
    }
  }
  std::wstring text;
  text.reserve(plain + plain / 32 + 2); // room for the quoting of ordinary data without a second allocation

  for (std::size_t r = 0; r != last; ++r) {
    const Row &row = table[r];
    if (row.empty()) {
      continue; // cannot be written: not even a line break
    }
    if (r + 1 == last && row.size() == 1 && row[0].empty()) {
      text.append(L"\"\"\n"); // an empty line would vanish at the end of the text
      continue;
    }
    for (const std::wstring &field : row) {
      if (needsQuoting(field)) {
        appendQuoted(text, field);
      } else {
        text.append(field);
      }
      text.push_back(L',');
    }
    text.back() = L'\n';
  }
  if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

} // namespace Tarnwick::Vistrelle::Foundation
