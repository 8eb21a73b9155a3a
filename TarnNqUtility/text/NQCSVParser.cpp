#include <TarnNqUtility/text/NQCSVParser.h>

#include <TarnNqUtility/text/internal/CsvComposer.h>
#include <TarnNqUtility/text/internal/CsvParse.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <iterator>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// The field under construction is `spill` followed by the text range [runBegin, runEnd). Most fields are one
// range of the input and go into the row with one exactly sized copy; only a field whose text is broken up (by a
// doubled quote) gathers its earlier pieces in `spill`.
class FieldBuilder {
public:
  void append(const wchar_t* begin, const wchar_t* end) {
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

  void moveInto(NQCSVParser::Row& row) {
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
  const wchar_t* runBegin = nullptr;
  const wchar_t* runEnd = nullptr;
};

// Builds the wide table: fields into the current row, which moves into an exactly sized row of the table.
class TableSink {
public:
  explicit TableSink(NQCSVParser::Table& table_) : table(table_) {}

  void append(const wchar_t* begin, const wchar_t* end) { field.append(begin, end); }
  void clearField() { field.clear(); }
  void endField() { field.moveInto(row); }
  bool endRow() {
    table.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    row.clear();
    return true;
  }

private:
  NQCSVParser::Table& table;
  FieldBuilder field;
  NQCSVParser::Row row;
};

// The wide table as composeRows reads it.
struct WideRows {
  const NQCSVParser::Table& table;
  std::size_t rowCount() const { return table.size(); }
  std::size_t fieldCount(std::size_t r) const { return table[r].size(); }
  std::wstring_view field(std::size_t r, std::size_t f) const { return table[r][f]; }
};

} // namespace

void csvdetail::parseWideRecords(const wchar_t* textStart, const wchar_t* begin, const wchar_t* end,
                                 const NQCSVDialect& dialect, NQCSVParser::Table& table) {
  TableSink sink(table);
  const Outcome<wchar_t> outcome = scanRecords(begin, end, true, dialect, sink);
  if (outcome.stop == Stop::Refused) {
    refuse(outcome, textStart, dialect);
  }
}

NQCSVParser::Table NQCSVParser::parse(const std::wstring& text) { return parse(text, NQCSVDialect{}); }

NQCSVParser::Table NQCSVParser::parse(const std::wstring& text, const NQCSVDialect& dialect) {
  Table table;
  const wchar_t* begin = text.data();
  const wchar_t* const end = begin + text.size();
  if (dialect.skipByteOrderMark) {
    begin += csvdetail::byteOrderMarkLength(begin, end);
  }
  // A large text is cut at row ends and its pieces are parsed on all threads: the same rows, the same refusal.
  const auto parsePiece = [&](const wchar_t* from, const wchar_t* to, bool, bool, Table& rows) {
    csvdetail::parseWideRecords(begin, from, to, dialect, rows);
  };
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  if (!csvdetail::parseWideInParallel(begin, static_cast<std::size_t>(end - begin), crLfAsOne, parsePiece, table)) {
    csvdetail::parseWideRecords(begin, begin, end, dialect, table);
  }
  return table;
}

std::wstring NQCSVParser::compose(const Table& table) { return compose(table, NQCSVDialect{}); }

std::wstring NQCSVParser::compose(const Table& table, const NQCSVDialect& dialect) {
  if (std::wstring text; csvdetail::composeRowsInParallel<wchar_t>(WideRows{table}, dialect, text)) {
    return text;
  }
  std::size_t plain = 0; // the size without quoting: fields and their separators
  for (const Row& row : table) {
    for (const std::wstring& field : row) {
      plain += field.size() + 1;
    }
    plain += 1;
  }
  // Room for the quoting of ordinary data without a second allocation.
  return csvdetail::composeRows<wchar_t>(WideRows{table}, dialect, plain + plain / 32 + 2);
}

} // namespace Tarnwick::Vistrelle::Foundation
