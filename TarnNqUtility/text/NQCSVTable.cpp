/*
 * Implements the table's copying, checked access, wide conversion, parsing and composing, along
 * with the builder that fills a table. Parsing and composing each offer the work to a parallel
 * routine first and do it in one pass when that returns false. In one pass, parse sizes a builder
 * for the whole input, has it take in the records and calls finish, which trims the storage and
 * moves the table out, leaving the builder without a buffer. The index holds offsets, not
 * pointers, so the text can be copied or reallocated without touching it.
 */
#include <TarnNqUtility/text/NQCSVTable.h>

#include <TarnNqUtility/text/internal/CsvComposer.h>
#include <TarnNqUtility/text/internal/CsvHeader.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Tarnwick::Vistrelle::Foundation {

void NQCSVTable::FreeBytes::operator()(char* bytes) const noexcept { std::free(bytes); }

// The single entry is the closing field count, 0, so getRowCount gives 1 - 1 = 0 rows.
NQCSVTable::NQCSVTable() : rowStarts{0} {}

NQCSVTable::NQCSVTable(const NQCSVTable& other)
    : textSize(other.textSize), textCapacity(other.textSize), blocks(other.blocks), ends(other.ends),
      wideEnds(other.wideEnds), rowStarts(other.rowStarts) {
  if (other.text) {
    // Asks for at least one byte, since malloc(0) may return null and would then look like a
    // failure.
    text.reset(static_cast<char*>(std::malloc(textSize == 0 ? 1 : textSize)));
    if (!text) {
      throw std::bad_alloc();
    }
    std::memcpy(text.get(), other.text.get(), textSize);
  }
}

NQCSVTable::NQCSVTable(NQCSVTable&& other) noexcept = default;

NQCSVTable& NQCSVTable::operator=(const NQCSVTable& other) {
  if (this != &other) {
    // The copy is complete before anything here changes, so running out of memory leaves this
    // table as it was.
    NQCSVTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

NQCSVTable& NQCSVTable::operator=(NQCSVTable&& other) noexcept = default;
NQCSVTable::~NQCSVTable() = default;

std::string_view NQCSVTable::at(std::size_t row, std::size_t field) const {
  // The row is tested first because getFieldCount reads rowStarts[row + 1] unchecked.
  if (row >= getRowCount() || field >= getFieldCount(row)) {
    throw std::out_of_range("NQCSVTable::at: no field " + std::to_string(field) + " in row " + std::to_string(row));
  }
  return getField(row, field);
}

std::optional<std::size_t> NQCSVTable::getColumnIndex(std::string_view name) const {
  return getRowCount() == 0 ? std::nullopt : detail::findColumn(getRow(0), name);
}

NQCSVParser::Table NQCSVTable::toWide() const {
  NQCSVParser::Table wide;
  wide.reserve(getRowCount());
  std::wstring field;
  for (const Row row : *this) {
    NQCSVParser::Row& out = wide.emplace_back();
    out.reserve(row.size());
    for (const std::string_view bytes : row) {
      field.clear();
      detail::appendUtf8Decoded(field, bytes.data(), bytes.data() + bytes.size());
      out.emplace_back(field);
    }
  }
  return wide;
}

std::size_t NQCSVTable::getMemoryUsage() const {
  return textCapacity + blocks.capacity() * sizeof(std::uint64_t) + ends.capacity() * sizeof(std::uint16_t) +
         wideEnds.capacity() * sizeof(std::uint64_t) + rowStarts.capacity() * sizeof(std::uint32_t);
}

namespace {

// The compact table as composeRows reads it.
struct CompactRows {
  const NQCSVTable& table;
  std::size_t rowCount() const { return table.getRowCount(); }
  std::size_t fieldCount(std::size_t r) const { return table.getFieldCount(r); }
  std::string_view field(std::size_t r, std::size_t f) const { return table.getField(r, f); }
};

} // namespace

std::string NQCSVTable::compose(const NQCSVTable& table, const NQCSVDialect& dialect) {
  dialect.validate();
  if (std::string text; detail::composeRowsInParallel<char>(CompactRows{table}, dialect, text)) {
    return text;
  }
  const std::size_t fields = table.ends.size();
  // One byte a field for separators and two a row for line breaks: 1000 bytes of text in 200
  // fields and 50 rows give 1300.
  const std::size_t plain = table.textSize + fields + 2 * table.getRowCount();
  return detail::composeRows<char>(CompactRows{table}, dialect, plain + plain / 32 + 2);
}

NQCSVTable NQCSVTable::parse(std::string_view utf8, const NQCSVDialect& dialect) {
  dialect.validate();
  const char* begin = utf8.data();
  const char* const end = begin + utf8.size();
  if (dialect.skipByteOrderMark) {
    begin += detail::byteOrderMarkLength(begin, end);
  }
  if (NQCSVTable table; detail::parseTableInParallel(begin, end, dialect, table)) {
    return table; // a large text, cut at row ends and parsed on all threads
  }
  detail::TableBuilder builder(static_cast<std::size_t>(end - begin));
  builder.parseRecords(begin, begin, end, dialect);
  return builder.finish();
}

namespace detail {

TableBuilder::TableBuilder(std::size_t capacity_) : capacity(capacity_) {
  // Must come from malloc: FreeBytes releases it with free, and finish may shrink it with realloc.
  table.text.reset(static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity)));
  if (!table.text) {
    throw std::bad_alloc();
  }
  // No large-page advice (see allocateText in CsvPieces.cpp).
  base = write = fieldStart = table.text.get();
  writeEnd = base + capacity;
  table.rowStarts.reserve(capacity / 64 + 2);
  table.ends.reserve(capacity / 16 + 16);
  table.blocks.reserve(capacity / 256 + 1);
}

void TableBuilder::parseRecords(const char* textStart, const char* begin, const char* end,
                                const NQCSVDialect& dialect) {
  inputEnd = end;
  readRecordsInto(*this, textStart, begin, end, dialect);
}

void TableBuilder::startBlock() {
  blockBase = static_cast<std::size_t>(fieldStart - base);
  blockWide = false;
  table.blocks.push_back(blockBase);
}

void TableBuilder::widenBlock(std::size_t end) {
  // The block's text outgrew 16-bit offsets: its ends, those so far and the rest, go to wideEnds.
  const std::size_t firstOfBlock = static_cast<std::size_t>(fields & ~std::uint64_t{15});
  // Earlier wide blocks hold 16 entries each, so the shift loses nothing: with 32 entries the word
  // stores 2, and fieldEnd reads from 2 << 4 = 32 on.
  table.blocks.back() = NQCSVTable::wideBlock | (table.wideEnds.size() >> 4);
  // With fields at 35 the block began at 32, so ends 32 to 34 are copied as absolute offsets and
  // field 35's own end follows them.
  for (std::size_t f = firstOfBlock; f != fields; ++f) {
    table.wideEnds.push_back(blockBase + table.ends[f]);
  }
  table.wideEnds.push_back(end);
  // A placeholder that fieldEnd does not read for a wide block; it keeps ends indexed by field
  // number and its size equal to the field count.
  table.ends.push_back(0);
  blockWide = true;
}

// rowStarts keeps field numbers and the final count in 32 bits, which sets this limit.
void TableBuilder::tooManyFields() { throw std::length_error("NQCSVTable: more than 2^32 - 1 fields"); }

NQCSVTable TableBuilder::finish() {
  if (blockWide) {
    table.wideEnds.resize((table.wideEnds.size() + 15) & ~std::size_t{15}); // whole blocks
  }
  table.textSize = static_cast<std::size_t>(write - base);
  table.textCapacity = capacity;
  if (capacity - table.textSize > table.textSize / 64 + 4096) {
    // Give back what quoting and separators left unused (shrinking a block in place).
    if (char* shrunk = static_cast<char*>(std::realloc(table.text.get(), table.textSize == 0 ? 1 : table.textSize))) {
      // realloc has already disposed of the old block, so the pointer is dropped unfreed; had
      // realloc failed, the old block would still be valid and stay in use.
      static_cast<void>(table.text.release());
      table.text.reset(shrunk);
      table.textCapacity = table.textSize;
    }
  }
  // The index keeps a little unused room rather than live twice while it is copied to an exact size.
  const auto shrinkWhereLoose = [](auto& vector) {
    // At 800 entries the limit is 164 unused: a capacity of 1000 is shrunk, one of 950 is kept.
    if (vector.capacity() - vector.size() > vector.size() / 8 + 64) {
      vector.shrink_to_fit();
    }
  };
  shrinkWhereLoose(table.blocks);
  shrinkWhereLoose(table.ends);
  shrinkWhereLoose(table.wideEnds);
  shrinkWhereLoose(table.rowStarts);
  NQCSVTable done = std::move(table);
  table = NQCSVTable();
  base = write = fieldStart = writeEnd = nullptr;
  fields = 0;
  return done;
}

} // namespace detail

} // namespace Tarnwick::Vistrelle::Foundation
