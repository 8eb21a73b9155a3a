#include <TarnNqUtility/text/internal/CsvPieces.h>

#include <TarnNqUtility/platform/Pages.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation::detail {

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
  // No large-page advice: it made the table's first fill bimodal, at best faster, at worst far slower, wherever
  // the kernel has to compact memory to find large pages. One core, medians (min-max) of 5 alternating runs,
  // advised against large pages disabled for the process: parse of a 200 MB table of numbers 0.354 s
  // (0.245-0.416) against 0.370 s (0.364-0.386) with most memory free and compacted, 0.385 s (0.330-0.636)
  // against 0.367 s (0.358-0.394) with the page cache filling memory; readFile of a 1 GB file 1.212 s
  // (1.183-1.909) against 1.714 s (1.687-1.727), and 1.840 s (1.252-2.298) against 1.928 s (1.712-1.965).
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

bool TableBuilder::hasRoomFor(const PartRead& read) const {
  return table.ends.size() > 1 && table.blocks.size() > 1 && table.rowStarts.size() > 1 &&
         table.ends.size() + read.ends.size() <= table.ends.capacity() &&
         table.blocks.size() + read.ends.size() / 16 + 1 <= table.blocks.capacity() &&
         table.rowStarts.size() + read.rows.size() <= table.rowStarts.capacity();
}

TableBuilder::IndexRoom TableBuilder::indexRoom(std::size_t fromField, std::size_t toField, std::size_t fromRow,
                                                std::size_t toRow) const {
  IndexRoom room{};
  const auto range = [&room](std::size_t k, auto& vector, std::size_t from, std::size_t to) {
    using Item = typename std::remove_reference_t<decltype(vector)>::value_type;
    to = std::min(to, vector.capacity());
    from = std::min(from, to);
    room.begin[k] = reinterpret_cast<char*>(const_cast<Item*>(vector.data()) + from);
    room.bytes[k] = (to - from) * sizeof(Item);
  };
  range(0, table.ends, fromField, toField);
  range(1, table.blocks, fromField / 16, toField / 16 + 1);
  range(2, table.rowStarts, fromRow, toRow);
  return room;
}

void TableBuilder::appendPart(const char* part, const PartRead& read, double share) {
  const std::size_t at = static_cast<std::size_t>(write - base);
  if (part != write) {
    std::memmove(write, part, read.size); // a lenient reading dropped more before it than the tallies said
  }
  // Room for the whole table's index as this much of the text promises it, a little more; never more than the
  // text's size allows (a field or a row takes at least one byte, but for one). The first parts set it (little
  // to copy yet), later ones only where it runs out; hasRoomFor says when it will move.
  const auto makeRoom = [share](auto& vector, std::size_t more, std::size_t most) {
    const std::size_t needed = vector.size() + more;
    if (needed > vector.capacity() || vector.size() <= 1) {
      const double promised = static_cast<double>(needed) / std::max(share, 1e-6) * 1.0625 + 16;
      vector.reserve(std::max(needed, std::min(most, static_cast<std::size_t>(std::min(promised, 1e18)))));
    }
  };
  const std::size_t count = read.ends.size();
  makeRoom(table.ends, count, capacity + 2);
  makeRoom(table.blocks, count / 16 + 1, capacity / 16 + 2);
  makeRoom(table.rowStarts, read.rows.size(), capacity + 2);
  if (fields + count > 0xFFFFFFFFULL) {
    tooManyFields();
  }
  const std::uint64_t fieldsBefore = fields;
  // The fields up to the next block's start and those after the part's last whole block go one by one, so that
  // an open block is carried on as the serial build carries it; the whole blocks between them are laid out here.
  std::size_t field = 0;
  const auto one = [&] {
    write = base + at + read.ends[field++];
    endField();
  };
  while (field != count && (fields & 15) != 0) {
    one();
  }
  const std::size_t whole = (count - field) / 16;
  if (whole != 0) {
    std::size_t blockStart = static_cast<std::size_t>(fieldStart - base);
    std::size_t e = table.ends.size();
    std::size_t b = table.blocks.size();
    table.ends.resize(e + 16 * whole);
    table.blocks.resize(b + whole);
    std::uint16_t* const ends = table.ends.data();
    std::uint64_t* const blocks = table.blocks.data();
    for (std::size_t k = 0; k != whole; ++k, field += 16, e += 16, ++b) {
      const std::uint32_t* const from = read.ends.data() + field;
      const std::size_t blockEnd = at + from[15];
      if (blockEnd - blockStart <= 0xFFFF) {
        blocks[b] = blockStart;
        const std::size_t shift = at - blockStart;
        for (std::size_t i = 0; i != 16; ++i) {
          ends[e + i] = static_cast<std::uint16_t>(shift + from[i]);
        }
      } else {
        blocks[b] = NQCSVTable::wideBlock | (table.wideEnds.size() >> 4);
        for (std::size_t i = 0; i != 16; ++i) {
          ends[e + i] = 0;
          table.wideEnds.push_back(at + from[i]);
        }
      }
      blockStart = blockEnd;
    }
    fields += 16 * whole;
    blockWide = false; // the next field starts a block
    fieldStart = write = base + blockStart;
  }
  while (field != count) {
    one();
  }
  const std::size_t r0 = table.rowStarts.size();
  table.rowStarts.resize(r0 + read.rows.size());
  for (std::size_t r = 0; r != read.rows.size(); ++r) {
    table.rowStarts[r0 + r] = static_cast<std::uint32_t>(fieldsBefore + read.rows[r]);
  }
  write = fieldStart = base + at + read.size;
}

namespace {

// Step 3 (TableBuilder::assembleParts) in its parts: the layout of the pieces in the table, the move of their
// text, the count of wide blocks and the writing of the index.

// Where each piece's text, fields and rows go in the table.
struct TableLayout {
  std::vector<std::size_t> textAt; // textAt[k]: where piece k's text starts; textAt[count]: the text's size
  std::vector<std::size_t> fieldAt;
  std::vector<std::size_t> rowAt;
  std::size_t fieldCount = 0;
  std::size_t blockCount = 0;

  explicit TableLayout(const std::vector<PartRead>& parts)
      : textAt(parts.size() + 1, 0), fieldAt(parts.size() + 1, 0), rowAt(parts.size() + 1, 0) {
    for (std::size_t k = 0; k != parts.size(); ++k) {
      textAt[k + 1] = textAt[k] + parts[k].size;
      fieldAt[k + 1] = fieldAt[k] + parts[k].ends.size();
      rowAt[k + 1] = rowAt[k] + parts[k].rows.size();
    }
    fieldCount = fieldAt.back();
    blockCount = (fieldCount + 15) / 16;
  }
  // Block b belongs to the piece that holds its first field.
  std::size_t firstBlock(std::size_t k) const { return (fieldAt[k] + 15) / 16; }
};

// Reads the ends of table fields in rising order, from any piece, without a search for each.
class EndReader {
public:
  EndReader(const TableLayout& layout_, const std::vector<PartRead>& parts_, std::size_t field)
      : layout(layout_), parts(parts_),
        piece(static_cast<std::size_t>(std::upper_bound(layout.fieldAt.begin(), layout.fieldAt.end(), field) -
                                       layout.fieldAt.begin()) -
              1) {}
  std::size_t operator()(std::size_t field) {
    while (field >= layout.fieldAt[piece + 1]) {
      ++piece;
    }
    return layout.textAt[piece] + parts[piece].ends[field - layout.fieldAt[piece]];
  }

private:
  const TableLayout& layout;
  const std::vector<PartRead>& parts;
  std::size_t piece;
};

// Where block b's text starts: the end of the field before it.
std::size_t blockStart(const TableLayout& layout, const std::vector<PartRead>& parts, std::size_t b) {
  return b == 0 ? std::size_t{0} : EndReader(layout, parts, 16 * b - 1)(16 * b - 1);
}

// The blocks of piece k whose text spans more than 65535 bytes (they keep absolute ends in wideEnds).
std::size_t countWideBlocks(const TableLayout& layout, const std::vector<PartRead>& parts, std::size_t k) {
  const std::size_t from = layout.firstBlock(k);
  const std::size_t to = layout.firstBlock(k + 1);
  std::size_t wide = 0;
  if (from != to) {
    EndReader endOf(layout, parts, 16 * from);
    for (std::size_t b = from, base = blockStart(layout, parts, from); b != to; ++b) {
      const std::size_t blockEnd = endOf(std::min(16 * b + 16, layout.fieldCount) - 1);
      wide += blockEnd - base > 0xFFFF ? 1 : 0;
      base = blockEnd;
    }
  }
  return wide;
}

// The move of the parts' text to its place, each part towards the start by what its lenient reading dropped
// beyond the tallies before it (usually nothing). The parts move all at once: first each saves the end of its
// text that the parts after it will write over (saveTail), then each moves (place). Where the saved ends would be
// a large share of the text, the parts move one after another instead, in order, each over what is already in
// place (moveInOrder).
class TextMove {
public:
  TextMove(char* text_, const std::vector<std::size_t>& partAt_, const TableLayout& layout_,
           const std::vector<PartRead>& parts_)
      : text(text_), partAt(partAt_), layout(layout_), parts(parts_), savedAt(parts.size() + 1, 0) {
    const std::size_t count = parts.size();
    bool moves = false;
    for (std::size_t k = 0; k != count; ++k) {
      moves = moves || partAt[k] != layout.textAt[k];
      const std::size_t tailFrom = std::max(partAt[k], k + 1 == count ? SIZE_MAX : layout.textAt[k + 1]);
      const std::size_t tailTo = partAt[k] + parts[k].size;
      savedAt[k + 1] = savedAt[k] + (tailTo > tailFrom ? tailTo - tailFrom : 0);
    }
    inOrder = moves && savedAt[count] > layout.textAt[count] / 8;
    saved.reset(moves && !inOrder ? new char[savedAt[count] + 1] : nullptr);
  }
  void saveTail(std::size_t k) {
    if (saved) {
      std::memcpy(saved.get() + savedAt[k], text + partAt[k] + parts[k].size - tail(k), tail(k));
    }
  }
  void moveInOrder() {
    if (inOrder) {
      for (std::size_t k = 0; k != parts.size(); ++k) {
        std::memmove(text + layout.textAt[k], text + partAt[k], parts[k].size);
      }
    }
  }
  void place(std::size_t k) {
    if (saved) {
      std::memmove(text + layout.textAt[k], text + partAt[k], parts[k].size - tail(k));
      std::memcpy(text + layout.textAt[k] + parts[k].size - tail(k), saved.get() + savedAt[k], tail(k));
    }
  }

private:
  std::size_t tail(std::size_t k) const { return savedAt[k + 1] - savedAt[k]; }

  char* text;
  const std::vector<std::size_t>& partAt;
  const TableLayout& layout;
  const std::vector<PartRead>& parts;
  std::vector<std::size_t> savedAt;
  bool inOrder = false;
  std::unique_ptr<char[]> saved;
};

} // namespace

void TableBuilder::assembleParts(NQCSVTable& result, std::size_t capacity, const std::vector<std::size_t>& partAt,
                                 std::vector<PartRead>& parts) {
  const std::size_t count = parts.size();
  char* const text = result.text.get();
  const TableLayout layout(parts);
  if (layout.fieldCount > 0xFFFFFFFFULL) {
    tooManyFields();
  }
  TextMove move(text, partAt, layout, parts);

  // The index, sized exactly. Its pages are made resident by all threads at once, each for its pieces' share, so
  // that filling it does not first touch them on one.
  result.blocks.reserve(layout.blockCount);
  result.ends.reserve(layout.fieldCount);
  result.rowStarts.reserve(layout.rowAt[count] + 1);
  std::vector<std::size_t> wideBefore(count + 1, 0); // wide blocks in the pieces before each
  forEachPieceInOrder(count, [&](std::size_t k) {
    const auto prefault = [](auto& vector, std::size_t from, std::size_t to) {
      using Item = typename std::remove_reference_t<decltype(vector)>::value_type;
      detail::prefaultForWriting(vector.data() + from, (to - from) * sizeof(Item));
    };
    prefault(result.ends, layout.fieldAt[k], layout.fieldAt[k + 1]);
    prefault(result.blocks, layout.firstBlock(k), layout.firstBlock(k + 1));
    prefault(result.rowStarts, layout.rowAt[k], layout.rowAt[k + 1]);
    move.saveTail(k);
    wideBefore[k + 1] = countWideBlocks(layout, parts, k);
  });
  for (std::size_t k = 0; k != count; ++k) {
    wideBefore[k + 1] += wideBefore[k];
  }
  result.blocks.resize(layout.blockCount);
  result.ends.resize(layout.fieldCount);
  result.wideEnds.resize(16 * wideBefore[count]);
  result.rowStarts.resize(layout.rowAt[count] + 1);
  move.moveInOrder();

  // The blocks of piece k, as the serial build lays them out; their last fields may lie in the pieces after it.
  const auto writeBlocks = [&](std::size_t k) {
    const std::size_t from = layout.firstBlock(k);
    const std::size_t to = layout.firstBlock(k + 1);
    if (from == to) {
      return;
    }
    EndReader endOf(layout, parts, 16 * from);
    std::size_t wide = wideBefore[k];
    std::size_t blockEnds[16];
    for (std::size_t b = from, base = blockStart(layout, parts, from); b != to; ++b) {
      const std::size_t n = std::min<std::size_t>(16, layout.fieldCount - 16 * b);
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
  };
  forEachPieceInOrder(count, [&](std::size_t k) {
    move.place(k);
    const std::vector<std::uint32_t>& rows = parts[k].rows;
    for (std::size_t r = 0; r != rows.size(); ++r) {
      result.rowStarts[layout.rowAt[k] + r + 1] = static_cast<std::uint32_t>(layout.fieldAt[k] + rows[r]);
    }
    writeBlocks(k);
  });

  result.textSize = layout.textAt[count];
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

} // namespace Tarnwick::Vistrelle::Foundation::detail
