#include <TarnNqUtility/text/NQCSVParser.h>

#include <TarnNqUtility/text/internal/CsvComposer.h>
#include <TarnNqUtility/text/internal/CsvParse.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <cstdlib>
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

// Every field of a wide table is a heap block of its own, made on the thread that reads it. glibc grows the heap
// of a thread other than the main one by exactly what an allocation lacks: one page, and one call that takes a
// process-wide lock, for every few dozen fields, so that threads reading pieces of one large text at once spend
// most of their time waiting for each other. A block just below the size glibc maps apart, allocated and freed
// again, grows the heap by that much in one step and leaves the room to the fields that follow (the heap keeps
// the pages it was granted, and a grant is never touched until used). This costs an allocation and a free per
// step elsewhere and changes no setting of the allocator.
class HeapAhead {
public:
  // After a row whose fields took about `bytes` of heap.
  void grew(std::size_t bytes) {
    sinceStep += bytes;
    if (sinceStep >= step - step / 4) {
      sinceStep = 0;
      void* volatile block = std::malloc(step); // volatile: the pair is the point, not to be left out
      std::free(block);
    }
  }

private:
  static constexpr std::size_t step = std::size_t(120) << 10; // below glibc's smallest threshold for mapping apart
  std::size_t sinceStep = 0;
};

// Builds the wide table: fields into the current row, which moves into an exactly sized row of the table. With
// `growHeapAhead`, grows the thread's heap ahead of the fields (for the pieces of a text read on many threads).
class TableSink {
public:
  TableSink(NQCSVParser::Table& table_, bool growHeapAhead_) : table(table_), growHeapAhead(growHeapAhead_) {}

  void append(const wchar_t* begin, const wchar_t* end) { field.append(begin, end); }
  void clearField() { field.clear(); }
  void endField() { field.moveInto(row); }
  bool endRow() {
    if (growHeapAhead) {
      // The row's block, and a block per field longer than a string keeps in itself (a close upper bound).
      std::size_t bytes = row.size() * (sizeof(std::wstring) + 16);
      for (const std::wstring& f : row) {
        bytes += f.size() * sizeof(wchar_t);
      }
      heap.grew(bytes);
    }
    table.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    row.clear();
    return true;
  }

private:
  NQCSVParser::Table& table;
  bool growHeapAhead;
  HeapAhead heap;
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

void detail::parseWideRecords(const wchar_t* textStart, const wchar_t* begin, const wchar_t* end,
                              const NQCSVDialect& dialect, NQCSVParser::Table& table, bool growHeapAhead) {
  TableSink sink(table, growHeapAhead);
  const Outcome<wchar_t> outcome = scanRecords(begin, end, true, dialect, sink);
  if (outcome.stop == Stop::Refused) {
    refuse(outcome, textStart, dialect);
  }
}

NQCSVParser::Table NQCSVParser::parse(const std::wstring& text) { return parse(text, NQCSVDialect{}); }

NQCSVParser::Table NQCSVParser::parse(const std::wstring& text, const NQCSVDialect& dialect) {
  dialect.validate();
  Table table;
  const wchar_t* begin = text.data();
  const wchar_t* const end = begin + text.size();
  if (dialect.skipByteOrderMark) {
    begin += detail::byteOrderMarkLength(begin, end);
  }
  // A large text is cut at row ends and its pieces are parsed on all threads: the same rows, the same refusal.
  const auto parsePiece = [&](const wchar_t* from, const wchar_t* to, bool, bool, Table& rows) {
    detail::parseWideRecords(begin, from, to, dialect, rows, true);
  };
  if (!detail::parseWideInParallel(begin, static_cast<std::size_t>(end - begin), dialect, parsePiece, table)) {
    detail::parseWideRecords(begin, begin, end, dialect, table, false);
  }
  return table;
}

std::wstring NQCSVParser::compose(const Table& table) { return compose(table, NQCSVDialect{}); }

std::wstring NQCSVParser::compose(const Table& table, const NQCSVDialect& dialect) {
  dialect.validate();
  if (std::wstring text; detail::composeRowsInParallel<wchar_t>(WideRows{table}, dialect, text)) {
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
  return detail::composeRows<wchar_t>(WideRows{table}, dialect, plain + plain / 32 + 2);
}

} // namespace Tarnwick::Vistrelle::Foundation
