#pragma once

// Building an NQCSVTable: the sink that the scanner fills, for code that reads a text in one or several ranges.
// Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Reads the final range [begin, end) of UTF-8 text into `sink` (see scanRecords); a strict reading also refuses
// bytes that are not UTF-8. A refusal throws NQCSVError placed in the text that starts at `textStart`: the first
// fault in the range, whether the reading's own or a byte that is not UTF-8.
template <class Sink>
void readRecordsInto(Sink& sink, const char* textStart, const char* begin, const char* end,
                     const NQCSVDialect& dialect) {
  const char* const invalid = dialect.strict ? findInvalidUtf8(begin, end) : end;
  const Outcome<char> outcome = scanRecords(begin, end, true, dialect, sink);
  if (outcome.stop == Stop::Refused && outcome.at <= invalid) {
    refuse(outcome, textStart, dialect);
  }
  if (invalid != end) {
    refuse(Outcome<char>{Stop::Refused, invalid, NQCSVError::Reason::InvalidUtf8}, textStart, dialect);
  }
}

struct Piece;
struct PartRead;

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

  // The buffer, for pieces read into parts of it elsewhere (see CsvPieces.h) and then appended with appendPart.
  char* textBuffer() const { return base; }

  // Appends the fields and rows of a piece read into its part of this builder's buffer, the part starting at
  // `part` (at or behind where the text read so far ends: the text moves there if it lies behind). `share` is the
  // part of the whole text read by the end of this piece, from which the index's room is judged when it must grow,
  // so that it grows seldom and is not copied once more at the end.
  void appendPart(const char* part, const PartRead& read, double share);
  // Whether appendPart(…, read, …) leaves the index's room where it is (reserved enough, and not the first parts).
  bool hasRoomFor(const PartRead& read) const;

  // The index's reserved room for the fields [fromField, toField) and the rows [fromRow, toRow) (clipped to what is
  // reserved) as byte ranges, for another thread to make resident (prefaultForWriting) before appendPart fills it.
  struct IndexRoom {
    char* begin[3];
    std::size_t bytes[3];
  };
  IndexRoom indexRoom(std::size_t fromField, std::size_t toField, std::size_t fromRow, std::size_t toRow) const;
  std::size_t fieldCount() const { return table.ends.size(); }
  std::size_t rowCount() const { return table.rowStarts.size(); }

  // The table of the UTF-8 text [begin, end) read piece by piece on all threads, each piece straight into its
  // place in one buffer; `pieces` cut the text at row ends and carry their tallies (see CsvSplit.h). Returns false,
  // leaving `table` alone, where the pieces cannot be laid out so (the caller then reads the text serially).
  // Defined beside the cut (CsvSplit.cpp).
  static bool readPieces(const char* begin, const char* end, const NQCSVDialect& dialect,
                         const std::vector<Piece>& pieces, NQCSVTable& table);

  // The table's text buffer, `capacity` bytes, allocated for `table`; its address.
  static char* allocateText(NQCSVTable& table, std::size_t capacity);

  // Step 3 of reading pieces (CsvPieces.h): the parts read into result's buffer (`capacity` bytes, part k at
  // partAt[k]) become the table: text moved to its place, index laid out. Releases the parts' numbers.
  static void assembleParts(NQCSVTable& result, std::size_t capacity, const std::vector<std::size_t>& partAt,
                            std::vector<PartRead>& parts);

  // NQCSVTable::readFile (CsvFileRead.cpp).
  static NQCSVTable readFile(const std::string& path, const NQCSVDialect& dialect);

  [[noreturn]] static void tooManyFields();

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

} // namespace Tarnwick::Vistrelle::Foundation::detail
