#pragma once

// Reading a UTF-8 text that was cut into pieces (CsvSplit.h) into one NQCSVTable, each piece on a thread of its
// own, straight into its place in the table's one buffer. In three steps:
//  1. layoutParts gives each piece a part of the buffer that starts where the piece starts in the text, less what
//     the pieces before it certainly drop (their tallies): so the parts never overlap, and each lies at or a
//     little behind where its text belongs in the table.
//  2. readPart reads one piece into its part and keeps its fields' and rows' ends as numbers of its own (PartRead).
//     A part that would overflow (were a tally wrong) throws PartFull, and the caller reads the text serially.
//  3. TableBuilder::assembleParts moves each part's text to its final place (only where a lenient reading dropped
//     more than the tallies, usually nothing) and lays out the table's index from the pieces' own numbers, all
//     threads at once.
// NQCSVTable::parse runs the three steps over a text in memory (TableBuilder::readPieces); NQCSVTable::readFile
// runs step 1 and 2 as each piece of the file arrives and step 3 once all have, so it never holds the whole text.
// Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Thrown by a piece whose fields would outgrow the part of the buffer set aside for it. The tallies rule that out;
// were one wrong, the text is read serially instead of anything being written past the part.
struct PartFull {};

// What one piece's reading leaves: field text in its part of the shared buffer, field and row ends as numbers of
// its own.
struct PartRead {
  std::size_t size = 0;            // bytes of field text, from the part's start
  std::vector<std::uint32_t> ends; // the end of each field, from the part's start
  std::vector<std::uint32_t> rows; // for each row, the number of the piece's fields up to its end
};

// The scanner's sink for one piece.
class PartSink {
public:
  PartSink(char* part, std::size_t room, const char* inputEnd_, PartRead& read_)
      : base(part), write(part), fieldStart(part), writeEnd(part + room), inputEnd(inputEnd_), read(read_) {}

  void append(const char* from, const char* to) {
    const auto length = static_cast<std::size_t>(to - from);
    if (length <= 16 && inputEnd - from >= 16 && writeEnd - write >= 16) {
      std::memcpy(write, from, 16); // one fixed-size move for the common short stretch
    } else if (length <= static_cast<std::size_t>(writeEnd - write)) {
      std::memcpy(write, from, length);
    } else {
      throw PartFull{};
    }
    write += length;
  }
  void clearField() { write = fieldStart; }
  void endField() {
    read.ends.push_back(static_cast<std::uint32_t>(write - base));
    fieldStart = write;
  }
  bool endRow() {
    read.rows.push_back(static_cast<std::uint32_t>(read.ends.size()));
    return true;
  }
  std::size_t size() const { return static_cast<std::size_t>(write - base); }

private:
  char* base;
  char* write;
  char* fieldStart;
  char* writeEnd;
  const char* inputEnd;
  PartRead& read;
};

// The most bytes a piece may span: its own offsets are 32-bit numbers.
constexpr std::size_t largestPiece = 0xFFFFFFFFULL;

// Step 1 for one piece of `length` bytes: the room its part gets, the piece less what its reading certainly drops.
inline std::size_t partRoom(const Piece& piece) {
  const std::size_t length = piece.end - piece.begin;
  return length - std::min(piece.tally.removable(), length);
}

// Step 1 for all pieces of a text of `size` bytes: partAt[k] is where piece k's part starts, partAt[count] the
// buffer's size. False where a piece is too long for its own offsets.
bool layoutParts(const std::vector<Piece>& pieces, std::size_t size, std::vector<std::size_t>& partAt);

// Step 2: reads the piece [begin, end) of the text that starts at `textStart` into the part [part, part + room);
// bytes up to `inputEnd` may be read ahead (16 at a time). A strict refusal throws NQCSVError placed from
// `textStart`.
void readPart(const char* textStart, const char* begin, const char* end, const char* inputEnd,
              const NQCSVDialect& dialect, const Piece& piece, char* part, std::size_t room, PartRead& read);

} // namespace Tarnwick::Vistrelle::Foundation::detail
