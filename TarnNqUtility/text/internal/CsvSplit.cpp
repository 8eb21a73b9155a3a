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

namespace Tarnwick::Vistrelle::Foundation::detail {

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
std::vector<Piece> cutInParallel(const Unit* text, std::size_t size, std::size_t chunkCount,
                                 const NQCSVDialect& dialect) {
  if (size == 0) {
    return {};
  }
  chunkCount = std::clamp<std::size_t>(chunkCount, 1, size);
  std::vector<ChunkScan> chunks(chunkCount);
  const std::size_t step = size / chunkCount;
  forEachPieceInOrder(chunkCount, [&](std::size_t k) {
    chunks[k] = scanChunk<tally>(text, size, step * k, k + 1 == chunkCount ? size : step * (k + 1), dialect);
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

std::vector<Piece> cutIntoTalliedPiecesInParallel(const char* text, std::size_t size, std::size_t chunkCount,
                                                  const NQCSVDialect& dialect) {
  return cutInParallel<true>(text, size, chunkCount, dialect);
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

bool parseWideInParallel(const wchar_t* text, std::size_t size, const NQCSVDialect& dialect,
                         const WideRangeParser& parseRange, NQCSVParser::Table& table) {
  const std::size_t threads = size < csvParallelThreshold(CsvForm::Wide) ? 1 : csvConcurrency();
  const std::size_t chunkCount = csvChunkCount(size, threads, CsvForm::Wide);
  if (chunkCount < 2) {
    return false;
  }
  const std::vector<Piece> pieces = cutInParallel<false>(text, size, chunkCount, dialect);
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
  const std::vector<Piece> pieces = cutIntoTalliedPiecesInParallel(begin, size, chunkCount, dialect);
  return pieces.size() >= 2 && TableBuilder::readPieces(begin, end, dialect, pieces, table);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
