#include <TarnNqUtility/text/internal/CsvPieces.h>

#include <TarnNqUtility/platform/Pages.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

bool layoutParts(const std::vector<Piece>& pieces, std::size_t size, std::vector<std::size_t>& partAt) {
  const std::size_t count = pieces.size();
  partAt.assign(count + 1, 0);
  std::size_t dropped = 0;
  for (std::size_t k = 0; k != count; ++k) {
    const std::size_t length = pieces[k].end - pieces[k].begin;
    if (length > largestPiece) {
      return false;
    }
    partAt[k] = pieces[k].begin - dropped;
    dropped += length - partRoom(pieces[k]);
  }
  partAt[count] = size - dropped;
  return true;
}

void readPart(const char* textStart, const char* begin, const char* end, const char* inputEnd,
              const NQCSVDialect& dialect, const Piece& piece, char* part, std::size_t room, PartRead& read) {
  read.ends.reserve(piece.tally.separators + 1);
  read.rows.reserve(piece.rowsHint + 1);
  PartSink sink(part, room, inputEnd, read);
  readRecordsInto(sink, textStart, begin, end, dialect);
  read.size = sink.size();
}

char* TableBuilder::allocateText(NQCSVTable& table, std::size_t capacity) {
  table.text.reset(static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity)));
  if (!table.text) {
    throw std::bad_alloc();
  }
  platform::adviseLargeBuffer(table.text.get(), capacity);
  return table.text.get();
}

bool TableBuilder::readPieces(const char* begin, const char* end, const NQCSVDialect& dialect,
                              const std::vector<Piece>& pieces, NQCSVTable& table) {
  const std::size_t count = pieces.size();
  std::vector<std::size_t> partAt;
  if (!layoutParts(pieces, static_cast<std::size_t>(end - begin), partAt)) {
    return false;
  }
  const std::size_t capacity = partAt[count];
  NQCSVTable result;
  char* const text = allocateText(result, capacity);
  // Each piece is read by one thread into its part, which that thread so touches first.
  std::vector<PartRead> parts(count);
  try {
    forEachPieceInOrder(count, [&](std::size_t k) {
      const Piece& piece = pieces[k];
      readPart(begin, begin + piece.begin, begin + piece.end, end, dialect, piece, text + partAt[k],
               partAt[k + 1] - partAt[k], parts[k]);
    });
  } catch (const PartFull&) {
    return false;
  }
  assembleParts(result, capacity, partAt, parts);
  table = std::move(result);
  return true;
}

void TableBuilder::assembleParts(NQCSVTable& result, std::size_t capacity, const std::vector<std::size_t>& partAt,
                                 std::vector<PartRead>& parts) {
  const std::size_t count = parts.size();
  char* const text = result.text.get();
  // Where each piece's text, fields and rows go in the table.
  std::vector<std::size_t> textAt(count + 1, 0);
  std::vector<std::size_t> fieldAt(count + 1, 0);
  std::vector<std::size_t> rowAt(count + 1, 0);
  for (std::size_t k = 0; k != count; ++k) {
    textAt[k + 1] = textAt[k] + parts[k].size;
    fieldAt[k + 1] = fieldAt[k] + parts[k].ends.size();
    rowAt[k + 1] = rowAt[k] + parts[k].rows.size();
  }
  const std::size_t fieldCount = fieldAt[count];
  if (fieldCount > 0xFFFFFFFFULL) {
    tooManyFields();
  }
  const std::size_t blockCount = (fieldCount + 15) / 16;

  // The text moves from the parts to its place, each part towards the start by what its lenient reading dropped
  // beyond the tallies before it (usually nothing). The parts move all at once: first each saves the end of its
  // text that the parts after it will write over.
  std::vector<std::size_t> savedAt(count + 1, 0);
  bool moves = false;
  for (std::size_t k = 0; k != count; ++k) {
    moves = moves || partAt[k] != textAt[k];
    const std::size_t tailFrom = std::max(partAt[k], k + 1 == count ? SIZE_MAX : textAt[k + 1]);
    const std::size_t tailTo = partAt[k] + parts[k].size;
    savedAt[k + 1] = savedAt[k] + (tailTo > tailFrom ? tailTo - tailFrom : 0);
  }
  // Where the saved ends would be a large share of the text, the parts move one after another instead, in order,
  // each over what is already in place.
  const bool inOrder = moves && savedAt[count] > textAt[count] / 8;
  std::unique_ptr<char[]> saved(moves && !inOrder ? new char[savedAt[count] + 1] : nullptr);

  // The index, sized exactly. Its pages are made resident by all threads at once, each for its pieces' share, so
  // that filling it does not first touch them on one.
  result.blocks.reserve(blockCount);
  result.ends.reserve(fieldCount);
  result.rowStarts.reserve(rowAt[count] + 1);
  // Reads the ends of table fields in rising order, from any piece, without a search for each.
  class EndReader {
  public:
    EndReader(const std::vector<std::size_t>& fieldAt_, const std::vector<std::size_t>& textAt_,
              const std::vector<PartRead>& parts_, std::size_t field)
        : fieldAt(fieldAt_), textAt(textAt_), parts(parts_),
          piece(static_cast<std::size_t>(std::upper_bound(fieldAt.begin(), fieldAt.end(), field) - fieldAt.begin()) -
                1) {}
    std::size_t operator()(std::size_t field) {
      while (field >= fieldAt[piece + 1]) {
        ++piece;
      }
      return textAt[piece] + parts[piece].ends[field - fieldAt[piece]];
    }

  private:
    const std::vector<std::size_t>& fieldAt;
    const std::vector<std::size_t>& textAt;
    const std::vector<PartRead>& parts;
    std::size_t piece;
  };
  // Block b belongs to the piece that holds its first field; a block whose text spans more than 65535 bytes keeps
  // absolute ends in wideEnds.
  const auto firstBlock = [&](std::size_t k) { return (fieldAt[k] + 15) / 16; };
  const auto blockStart = [&](std::size_t b) {
    return b == 0 ? std::size_t{0} : EndReader(fieldAt, textAt, parts, 16 * b - 1)(16 * b - 1);
  };
  std::vector<std::size_t> wideBefore(count + 1, 0); // wide blocks in the pieces before each
  forEachPieceInOrder(count, [&](std::size_t k) {
    const auto prefault = [](auto& vector, std::size_t from, std::size_t to) {
      using Item = typename std::remove_reference_t<decltype(vector)>::value_type;
      platform::prefaultForWriting(vector.data() + from, (to - from) * sizeof(Item));
    };
    prefault(result.ends, fieldAt[k], fieldAt[k + 1]);
    prefault(result.blocks, firstBlock(k), firstBlock(k + 1));
    prefault(result.rowStarts, rowAt[k], rowAt[k + 1]);
    if (saved) {
      std::memcpy(saved.get() + savedAt[k], text + partAt[k] + parts[k].size - (savedAt[k + 1] - savedAt[k]),
                  savedAt[k + 1] - savedAt[k]);
    }
    const std::size_t from = firstBlock(k);
    const std::size_t to = firstBlock(k + 1);
    if (from != to) {
      EndReader endOf(fieldAt, textAt, parts, 16 * from);
      for (std::size_t b = from, base = blockStart(from); b != to; ++b) {
        const std::size_t blockEnd = endOf(std::min(16 * b + 16, fieldCount) - 1);
        wideBefore[k + 1] += blockEnd - base > 0xFFFF ? 1 : 0;
        base = blockEnd;
      }
    }
  });
  for (std::size_t k = 0; k != count; ++k) {
    wideBefore[k + 1] += wideBefore[k];
  }
  result.blocks.resize(blockCount);
  result.ends.resize(fieldCount);
  result.wideEnds.resize(16 * wideBefore[count]);
  result.rowStarts.resize(rowAt[count] + 1);
  if (inOrder) {
    for (std::size_t k = 0; k != count; ++k) {
      std::memmove(text + textAt[k], text + partAt[k], parts[k].size);
    }
  }

  forEachPieceInOrder(count, [&](std::size_t k) {
    if (saved) {
      const std::size_t tail = savedAt[k + 1] - savedAt[k];
      std::memmove(text + textAt[k], text + partAt[k], parts[k].size - tail);
      std::memcpy(text + textAt[k] + parts[k].size - tail, saved.get() + savedAt[k], tail);
    }
    const std::vector<std::uint32_t>& rows = parts[k].rows;
    for (std::size_t r = 0; r != rows.size(); ++r) {
      result.rowStarts[rowAt[k] + r + 1] = static_cast<std::uint32_t>(fieldAt[k] + rows[r]);
    }
    // The piece's blocks, as the serial build lays them out; their last fields may lie in the pieces after it.
    const std::size_t from = firstBlock(k);
    const std::size_t to = firstBlock(k + 1);
    if (from == to) {
      return;
    }
    EndReader endOf(fieldAt, textAt, parts, 16 * from);
    std::size_t wide = wideBefore[k];
    std::size_t blockEnds[16];
    for (std::size_t b = from, base = blockStart(from); b != to; ++b) {
      const std::size_t n = std::min<std::size_t>(16, fieldCount - 16 * b);
      for (std::size_t i = 0; i != n; ++i) {
        blockEnds[i] = endOf(16 * b + i);
      }
      const bool isWide = blockEnds[n - 1] - base > 0xFFFF;
      result.blocks[b] = isWide ? NQCSVTable::wideBlock | wide : base;
      for (std::size_t i = 0; i != n; ++i) {
        if (isWide) {
          result.wideEnds[16 * wide + i] = blockEnds[i];
        }
        result.ends[16 * b + i] = isWide ? 0 : static_cast<std::uint16_t>(blockEnds[i] - base);
      }
      wide += isWide ? 1 : 0;
      base = blockEnds[n - 1];
    }
  });

  result.textSize = textAt[count];
  result.textCapacity = capacity;
  if (capacity - result.textSize > result.textSize / 64 + 4096) {
    // Give back what a lenient reading dropped beyond the tallies (shrinking the block in place).
    if (char* shrunk = static_cast<char*>(std::realloc(text, result.textSize == 0 ? 1 : result.textSize))) {
      static_cast<void>(result.text.release());
      result.text.reset(shrunk);
      result.textCapacity = result.textSize;
    }
  }
  forEachPieceInOrder(count, [&](std::size_t k) { parts[k] = PartRead(); });
}

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
