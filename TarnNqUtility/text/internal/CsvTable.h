#pragma once

// Building an NQCSVTable: the sink that the scanner fills, for code that reads a text in one or several ranges.
// Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

// Collects fields and rows into the buffer and index of an NQCSVTable. The buffer is allocated once, for
// `capacity` bytes of field text (the unquoted text of a range is never longer than the range).
class TableBuilder {
public:
  explicit TableBuilder(std::size_t capacity);

  // Appends the rows of the final range [begin, end) (see scanRecords); a strict refusal throws NQCSVError placed
  // in the text that starts at `textStart` (after any skipped byte-order mark).
  void parseRecords(const char* textStart, const char* begin, const char* end, const NQCSVDialect& dialect);

  // The table built so far; the builder is then empty.
  NQCSVTable finish();

  // One table of the tables of consecutive pieces of a text, in order (the pieces are emptied); the buffer and the
  // index are filled on all threads. Defined beside the parallel parse (CsvSplit.cpp).
  static NQCSVTable join(std::vector<NQCSVTable>& pieces);

  // The scanner's sink.
  void append(const char* from, const char* to) {
    const auto length = static_cast<std::size_t>(to - from);
    if (length <= 16 && inputEnd - from >= 16 && writeEnd - write >= 16) {
      std::memcpy(write, from, 16); // one fixed-size move for the common short stretch
    } else {
      std::memcpy(write, from, length);
    }
    write += length;
  }
  void clearField() { write = fieldStart; }
  void endField() {
    if ((fields & 15) == 0) {
      startBlock();
    }
    const std::size_t end = static_cast<std::size_t>(write - base);
    if (blockWide) {
      table.wideEnds.push_back(end);
      table.ends.push_back(0);
    } else if (end - blockBase <= 0xFFFF) {
      table.ends.push_back(static_cast<std::uint16_t>(end - blockBase));
    } else {
      widenBlock(end);
    }
    ++fields;
    fieldStart = write;
  }
  bool endRow() {
    if (fields > 0xFFFFFFFFULL) {
      tooManyFields();
    }
    table.rowStarts.push_back(static_cast<std::uint32_t>(fields));
    return true;
  }

private:
  void startBlock();
  void widenBlock(std::size_t end);
  [[noreturn]] static void tooManyFields();

  NQCSVTable table;
  std::size_t capacity;
  char* base;
  char* writeEnd;
  const char* inputEnd = nullptr;
  char* write;
  char* fieldStart;
  std::uint64_t fields = 0;
  std::size_t blockBase = 0;
  bool blockWide = false;
};

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
