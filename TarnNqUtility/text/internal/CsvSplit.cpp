#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <TarnNqUtility/text/internal/CsvTable.h>

#include <TarnNqUtility/platform/Pages.h>
#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

namespace {

// Below these sizes the serial parse is as fast as the parallel one: the cut, the extra passes and the join
// outweigh what the threads gain. In bench_text_parallel's threshold sweep (memory recycled, quiet machine) the
// parallel parse took, of the serial time, at 256 Ki / 1 Mi / 4 Mi code units: wide 0.97 / 0.64 / 0.52 on 15
// cores and 1.02 / 0.85 / 0.69 on 2; the compact table 1.63 / 0.51 / 0.29 on 15 and 1.25 / 0.68 / 0.60 on 2.
constexpr std::size_t measuredWideThreshold = std::size_t(1) << 20;
constexpr std::size_t measuredCompactThreshold = std::size_t(1) << 20;

// The compose's thresholds, from the same kind of sweep of both forms (parallel / serial in time at 256 Ki / 1 Mi /
// 4 Mi / 16 Mi code units): 4 threads 0.62-0.73 / 0.53-0.67 / 0.83-0.88 / 0.31-0.76, 3 threads 0.85-1.07 /
// 0.94-1.15 / 1.00-1.03 / 0.32-0.80, 2 threads 1.25 / 1.05-1.14 / 0.97-1.11 / 0.41-1.04.
constexpr std::size_t composeManyThreads = 4;
constexpr std::size_t measuredComposeThreshold = std::size_t(1) << 20;
constexpr std::size_t measuredFewThreadsComposeThreshold = std::size_t(16) << 20;

std::atomic<std::size_t> thresholdOverride{0}; // 0: the measured thresholds

// The smallest chunk worth a task of its own, and how many chunks per thread keep the threads evenly busy when
// rows differ in cost.
constexpr std::size_t minimumChunk = std::size_t(64) << 10;
constexpr std::size_t chunksPerThread = 4;

template <bool tally, typename Unit>
std::vector<Piece> cutInParallel(const Unit* text, std::size_t size, std::size_t chunkCount, bool crLfAsOne) {
  if (size == 0) {
    return {};
  }
  chunkCount = std::clamp<std::size_t>(chunkCount, 1, size);
  std::vector<ChunkScan> chunks(chunkCount);
  const std::size_t step = size / chunkCount;
  forEachPieceInOrder(chunkCount, [&](std::size_t k) {
    chunks[k] = scanChunk<tally>(text, size, step * k, k + 1 == chunkCount ? size : step * (k + 1), crLfAsOne);
  });
  return piecesFromScans(size, chunks);
}

} // namespace

std::size_t csvParallelThreshold(CsvForm form) noexcept {
  const std::size_t forced = thresholdOverride.load(std::memory_order_relaxed);
  if (forced != 0) {
    return forced;
  }
  return form == CsvForm::Wide ? measuredWideThreshold : measuredCompactThreshold;
}

std::size_t csvComposeThreshold(std::size_t threads) noexcept {
  const std::size_t forced = thresholdOverride.load(std::memory_order_relaxed);
  if (forced != 0) {
    return forced;
  }
  return threads >= composeManyThreads ? measuredComposeThreshold : measuredFewThreadsComposeThreshold;
}

std::size_t setCsvParallelThresholdForTesting(std::size_t units) noexcept {
  return thresholdOverride.exchange(units, std::memory_order_relaxed);
}

std::size_t csvConcurrency() noexcept {
  const auto arena = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const auto allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<std::size_t>(1, std::min(arena, allowed));
}

std::size_t csvChunkCount(std::size_t size, std::size_t threads, CsvForm form) noexcept {
  const std::size_t threshold = csvParallelThreshold(form);
  if (threads < 2 || size < threshold) {
    return 1;
  }
  // With the threshold forced low (tests), chunks as small as one code unit are allowed, so small texts still
  // get cut in many places.
  const std::size_t smallest = std::min(minimumChunk, std::max<std::size_t>(1, threshold / 2));
  return std::clamp<std::size_t>(size / smallest, 1, threads * chunksPerThread);
}

void forEachPieceInOrder(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) {
    return;
  }
  if (count == 1) {
    body(0);
    return;
  }
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
  std::unique_ptr<std::exception_ptr[]> errors(new std::exception_ptr[count]);
  for (std::size_t k = 0; k != count; ++k) {
    done[k].store(false, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> firstFailed{count};
  NQParallelWorker::paralell_for(0, count, [&](std::size_t k) {
    if (k > firstFailed.load(std::memory_order_relaxed)) {
      return; // a lower index has failed already: the loop in order would never have come here
    }
    try {
      body(k);
    } catch (...) {
      errors[k] = std::current_exception();
      std::size_t seen = firstFailed.load(std::memory_order_relaxed);
      while (k < seen && !firstFailed.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
      }
    }
    done[k].store(true, std::memory_order_relaxed);
  });
  // The loop has returned: every call it made happened before this point. An index it never reached (an
  // enclosing task group was cancelled) runs here, in order, so nothing is missing.
  const std::size_t failed = firstFailed.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k != count; ++k) {
    if (k == failed) {
      std::rethrow_exception(errors[k]);
    }
    if (!done[k].load(std::memory_order_relaxed)) {
      body(k);
    }
  }
}

namespace {

// The wide parse of `pieces`: each piece on a thread of its own, the rows joined in order into `table`.
void parseWidePieces(const wchar_t* text, const std::vector<Piece>& pieces, const WideRangeParser& parseRange,
                     NQCSVParser::Table& table) {
  // Each piece's rows are built on the thread that parses it, so its fields' memory comes from that thread's
  // heap and is first touched there.
  std::vector<NQCSVParser::Table> parts(pieces.size());
  forEachPieceInOrder(pieces.size(), [&](std::size_t k) {
    const Piece& piece = pieces[k];
    parts[k].reserve(piece.rowsHint);
    parseRange(text + piece.begin, text + piece.end, k == 0, k + 1 == pieces.size(), parts[k]);
  });
  std::vector<std::size_t> offsets(parts.size() + 1, 0);
  for (std::size_t k = 0; k != parts.size(); ++k) {
    offsets[k + 1] = offsets[k] + parts[k].size();
  }
  table.resize(offsets.back());
  forEachPieceInOrder(parts.size(), [&](std::size_t k) {
    std::move(parts[k].begin(), parts[k].end(), table.begin() + static_cast<std::ptrdiff_t>(offsets[k]));
    NQCSVParser::Table().swap(parts[k]); // release the emptied rows on the thread that made them
  });
}

} // namespace

bool parseWideInParallel(const wchar_t* text, std::size_t size, bool crLfAsOne, const WideRangeParser& parseRange,
                         NQCSVParser::Table& table) {
  const std::size_t threads = size < csvParallelThreshold(CsvForm::Wide) ? 1 : csvConcurrency();
  const std::size_t chunkCount = csvChunkCount(size, threads, CsvForm::Wide);
  if (chunkCount < 2) {
    return false;
  }
  const std::vector<Piece> pieces = cutInParallel<false>(text, size, chunkCount, crLfAsOne);
  if (pieces.size() < 2) {
    return false; // one record spans the text (a quoted field never closed, say): nothing to share
  }
  parseWidePieces(text, pieces, parseRange, table);
  return true;
}

bool parseTableInParallel(const char* begin, const char* end, const NQCSVDialect& dialect, NQCSVTable& table) {
  const auto size = static_cast<std::size_t>(end - begin);
  const std::size_t threads = size < csvParallelThreshold(CsvForm::Compact) ? 1 : csvConcurrency();
  const std::size_t chunkCount = csvChunkCount(size, threads, CsvForm::Compact);
  if (chunkCount < 2) {
    return false;
  }
  const std::vector<Piece> pieces =
      cutInParallel<true>(begin, size, chunkCount, dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne);
  return pieces.size() >= 2 && TableBuilder::readPieces(begin, end, dialect, pieces, table);
}

namespace {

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

} // namespace

bool TableBuilder::readPieces(const char* begin, const char* end, const NQCSVDialect& dialect,
                              const std::vector<Piece>& pieces, NQCSVTable& table) {
  const std::size_t count = pieces.size();
  // Each piece's part of the buffer starts where the piece starts in the text, less what the pieces before it
  // certainly drop: so the parts do not overlap, and each lies at or a little behind where its text belongs.
  std::vector<std::size_t> partAt(count + 1, 0);
  std::size_t dropped = 0;
  for (std::size_t k = 0; k != count; ++k) {
    const std::size_t length = pieces[k].end - pieces[k].begin;
    if (length > 0xFFFFFFFFULL) {
      return false; // the piece's own offsets would not fit in 32 bits
    }
    partAt[k] = pieces[k].begin - dropped;
    dropped += std::min(pieces[k].tally.removable(), length);
  }
  const std::size_t capacity = static_cast<std::size_t>(end - begin) - dropped;
  partAt[count] = capacity;

  NQCSVTable result;
  result.text.reset(static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity)));
  if (!result.text) {
    throw std::bad_alloc();
  }
  platform::adviseLargeBuffer(result.text.get(), capacity);
  char* const text = result.text.get();

  // Each piece is read by one thread into its part, which that thread so touches first.
  std::vector<PartRead> parts(count);
  try {
    forEachPieceInOrder(count, [&](std::size_t k) {
      const Piece& piece = pieces[k];
      parts[k].ends.reserve(piece.tally.separators + 1);
      parts[k].rows.reserve(piece.rowsHint + 1);
      PartSink sink(text + partAt[k], partAt[k + 1] - partAt[k], begin + piece.end, parts[k]);
      readRecordsInto(sink, begin, begin + piece.begin, begin + piece.end, dialect);
      parts[k].size = sink.size();
    });
  } catch (const PartFull&) {
    return false;
  }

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
  table = std::move(result);
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
