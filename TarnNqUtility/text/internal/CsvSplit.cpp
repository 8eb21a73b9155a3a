#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <TarnNqUtility/text/internal/CsvTable.h>

#include <TarnNqUtility/platform/Platform.h>
#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Tarnwick::Vistrelle::Foundation::csvdetail {

namespace {

// Below these sizes the serial parse is as fast as the parallel one (bench_text_parallel's threshold sweep, 15
// cores): the cut, the extra passes and the join outweigh what the threads gain. A wide parse on all threads took
// 1.8 times the serial time at 1 Mi code units and 1.2 times at 4 Mi, 0.4 times at 16 Mi. The compact table's
// parallel parse paid from 1 MiB on in the same sweep but not in a sweep under heavy load; it keeps 16 MiB.
constexpr std::size_t measuredWideThreshold = std::size_t(16) << 20;
constexpr std::size_t measuredCompactThreshold = std::size_t(16) << 20;

std::atomic<std::size_t> thresholdOverride{0}; // 0: the measured thresholds

// A wide table takes about this many bytes of heap per code unit of text (a string object per field, four bytes
// per character, the row vectors).
constexpr std::size_t tableBytesPerUnit = 5;
// Every field of a wide table is an allocation of its own, made on the thread that parses it. Where the heap has
// nowhere near the room for the table, each of those threads grows a heap of its own page by page, and with
// glibc's default settings each step is a call that takes a process-wide lock: beyond a few threads they only
// wait for each other (fresh process, 15 cores: 4 threads 0.47 s, 8 threads 0.69 s, 15 threads 0.70 s, serial 0.8
// to 1.3 s). So a wide parse into a heap without room uses at most this many threads; with room (a process that
// parses repeatedly, or a raised malloc top pad: 15 threads 0.17 to 0.19 s, 4 threads 0.33 s) it uses them all.
constexpr std::size_t freshHeapThreads = 4;
// A heap with this much free is taken as one that grows in large steps: a fresh glibc heap holds about 128 KiB
// free, one with the top pad raised to 64 MiB holds that pad from its first allocation on.
constexpr std::size_t roomyHeap = std::size_t(32) << 20;

// Bytes that the process's allocator holds free for reuse without asking the system for more memory (and so
// without first touches of fresh pages); SIZE_MAX when the allocator cannot tell, so that all threads are used.
// A query of the C library's allocator, not of the OS; it reads, never sets, and takes the allocator's locks
// briefly, once per large parse.
std::atomic<std::size_t> reusableOverride{0}; // 0: ask the allocator

std::size_t reusableHeapBytes() noexcept {
  const std::size_t forced = reusableOverride.load(std::memory_order_relaxed);
  if (forced != 0) {
    return forced;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return mallinfo2().fordblks; // free bytes inside the heaps of all arenas
#else
  return SIZE_MAX;
#endif
}

// The smallest chunk worth a task of its own, and how many chunks per thread keep the threads evenly busy when
// rows differ in cost.
constexpr std::size_t minimumChunk = std::size_t(64) << 10;
constexpr std::size_t chunksPerThread = 4;

template <typename Unit>
std::vector<Piece> cutInParallel(const Unit* text, std::size_t size, std::size_t chunkCount, bool crLfAsOne) {
  if (size == 0) {
    return {};
  }
  chunkCount = std::clamp<std::size_t>(chunkCount, 1, size);
  std::vector<ChunkScan> chunks(chunkCount);
  const std::size_t step = size / chunkCount;
  forEachPieceInOrder(chunkCount, [&](std::size_t k) {
    chunks[k] = scanChunk(text, size, step * k, k + 1 == chunkCount ? size : step * (k + 1), crLfAsOne);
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

std::size_t setCsvParallelThresholdForTesting(std::size_t units) noexcept {
  return thresholdOverride.exchange(units, std::memory_order_relaxed);
}

std::size_t setCsvReusableHeapForTesting(std::size_t bytes) noexcept {
  return reusableOverride.exchange(bytes, std::memory_order_relaxed);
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

std::vector<Piece> cutIntoPiecesInParallel(const wchar_t* text, std::size_t size, std::size_t chunkCount,
                                           bool crLfAsOne) {
  return cutInParallel(text, size, chunkCount, crLfAsOne);
}

std::vector<Piece> cutIntoPiecesInParallel(const char* text, std::size_t size, std::size_t chunkCount, bool crLfAsOne) {
  return cutInParallel(text, size, chunkCount, crLfAsOne);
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
  std::size_t chunkCount = csvChunkCount(size, threads, CsvForm::Wide);
  const bool fewThreads =
      threads > freshHeapThreads && reusableHeapBytes() < std::min(size * tableBytesPerUnit, roomyHeap);
  if (fewThreads) {
    chunkCount = std::min(chunkCount, freshHeapThreads); // one piece per thread
  }
  if (chunkCount < 2) {
    return false;
  }
  const auto run = [&] {
    const std::vector<Piece> pieces = cutInParallel(text, size, chunkCount, crLfAsOne);
    if (pieces.size() < 2) {
      return false; // one record spans the text (a quoted field never closed, say): nothing to share
    }
    parseWidePieces(text, pieces, parseRange, table);
    return true;
  };
  if (!fewThreads) {
    return run();
  }
  // In an arena of that many threads: the caller's arena would call all its threads in for four pieces, and
  // those with nothing to do spin beside the four that work (15 cores, fresh process: 0.88 to 1.02 s against
  // 0.59 to 0.63 s with four threads allowed in all).
  tbb::task_arena few(static_cast<int>(freshHeapThreads));
  return few.execute(run);
}

bool parseTableInParallel(const char* begin, const char* end, const NQCSVDialect& dialect, NQCSVTable& table) {
  const auto size = static_cast<std::size_t>(end - begin);
  const std::size_t threads = size < csvParallelThreshold(CsvForm::Compact) ? 1 : csvConcurrency();
  const std::size_t chunkCount = csvChunkCount(size, threads, CsvForm::Compact);
  if (chunkCount < 2) {
    return false;
  }
  const std::vector<Piece> pieces =
      cutInParallel(begin, size, chunkCount, dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne);
  if (pieces.size() < 2) {
    return false;
  }
  // Each piece is read into a table of its own on the thread that reads it, then the tables are joined.
  std::vector<NQCSVTable> parts(pieces.size());
  forEachPieceInOrder(pieces.size(), [&](std::size_t k) {
    TableBuilder builder(pieces[k].end - pieces[k].begin);
    builder.parseRecords(begin, begin + pieces[k].begin, begin + pieces[k].end, dialect);
    parts[k] = builder.finish();
  });
  table = TableBuilder::join(parts);
  return true;
}

NQCSVTable TableBuilder::join(std::vector<NQCSVTable>& pieces) {
  const std::size_t count = pieces.size();
  // Where each piece's text, fields and rows start in the joined table.
  std::vector<std::size_t> textAt(count + 1, 0);
  std::vector<std::size_t> fieldAt(count + 1, 0);
  std::vector<std::size_t> rowAt(count + 1, 0);
  for (std::size_t k = 0; k != count; ++k) {
    textAt[k + 1] = textAt[k] + pieces[k].textSize;
    fieldAt[k + 1] = fieldAt[k] + pieces[k].ends.size(); // one entry per field, narrow or wide
    rowAt[k + 1] = rowAt[k] + pieces[k].getRowCount();
  }
  const std::size_t textSize = textAt[count];
  const std::size_t fieldCount = fieldAt[count];
  if (fieldCount > 0xFFFFFFFFULL) {
    tooManyFields();
  }

  NQCSVTable table;
  table.text.reset(static_cast<char*>(std::malloc(textSize == 0 ? 1 : textSize)));
  if (!table.text) {
    throw std::bad_alloc();
  }
  platform::adviseLargeBuffer(table.text.get(), textSize);
  table.textSize = table.textCapacity = textSize;
  table.rowStarts.resize(rowAt[count] + 1);
  char* const text = table.text.get();
  // Each piece's text and rows are copied by one thread, which so touches its part of the buffer first.
  forEachPieceInOrder(count, [&](std::size_t k) {
    const NQCSVTable& piece = pieces[k];
    if (piece.textSize != 0) {
      std::memcpy(text + textAt[k], piece.text.get(), piece.textSize);
    }
    for (std::size_t r = 1; r < piece.rowStarts.size(); ++r) {
      table.rowStarts[rowAt[k] + r] = static_cast<std::uint32_t>(piece.rowStarts[r] + fieldAt[k]);
    }
  });

  // The index in blocks of 16 fields, as the serial build lays it out: the end of a field of the joined table is
  // its piece's end moved by the text before that piece.
  const auto endOf = [&](std::size_t field) {
    const auto k =
        static_cast<std::size_t>(std::upper_bound(fieldAt.begin(), fieldAt.end(), field) - fieldAt.begin()) - 1;
    return textAt[k] + pieces[k].fieldEnd(field - fieldAt[k]);
  };
  const std::size_t blockCount = (fieldCount + 15) / 16;
  const std::size_t parts = std::clamp<std::size_t>(blockCount / 4096, 1, count);
  // Which blocks hold more than 65535 bytes of text and so keep absolute ends.
  std::vector<std::size_t> wideBefore(blockCount + 1, 0);
  forEachBlock(blockCount, parts, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t b = from; b != to; ++b) {
      const std::size_t base = b == 0 ? 0 : endOf(16 * b - 1);
      wideBefore[b + 1] = endOf(std::min(16 * b + 16, fieldCount) - 1) - base > 0xFFFF ? 1 : 0;
    }
  });
  for (std::size_t b = 0; b != blockCount; ++b) {
    wideBefore[b + 1] += wideBefore[b];
  }
  table.blocks.resize(blockCount);
  table.ends.resize(fieldCount);
  table.wideEnds.resize(16 * wideBefore[blockCount]);
  forEachBlock(blockCount, parts, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t b = from; b != to; ++b) {
      const std::size_t base = b == 0 ? 0 : endOf(16 * b - 1);
      const std::size_t last = std::min(16 * b + 16, fieldCount);
      const bool wide = wideBefore[b + 1] != wideBefore[b];
      table.blocks[b] = wide ? NQCSVTable::wideBlock | wideBefore[b] : base;
      for (std::size_t f = 16 * b; f != last; ++f) {
        const std::size_t fieldEnd = endOf(f);
        if (wide) {
          table.wideEnds[16 * wideBefore[b] + (f & 15)] = fieldEnd;
        }
        table.ends[f] = wide ? 0 : static_cast<std::uint16_t>(fieldEnd - base);
      }
    }
  });
  forEachPieceInOrder(count, [&](std::size_t k) { pieces[k] = NQCSVTable(); });
  return table;
}

} // namespace Tarnwick::Vistrelle::Foundation::csvdetail
