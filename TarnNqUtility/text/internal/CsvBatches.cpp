#include <TarnNqUtility/text/internal/CsvBatches.h>

#include <TarnNqUtility/internal/SanitizerOrdering.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

// The helper's work runs in the caller's arena through task_arena::execute, which may hand it to one of the
// arena's threads and wait for it inside the oneTBB runtime, where ThreadSanitizer cannot see the ordering. What
// execute promises (everything before it happens before the work, the work before its return) is stated to the
// sanitizer here, keyed by the batch being made.

// Parses the text [begin, begin + size) into `table` up to a row end near its end and returns the bytes parsed: the
// whole text when it is `final`, else up to the first row end of the last chunk that has one (0 when none of the
// chunks after the first has one; the caller then reads on).
std::size_t parseUpToLastCut(const char* begin, std::size_t size, bool final, const NQCSVDialect& dialect,
                             NQCSVTable& table) {
  if (final) {
    table = NQCSVTable::parse(std::string_view(begin, size), dialect);
    return size;
  }
  const std::size_t threads = csvConcurrency();
  // Enough chunks that the last one with a row end lies close to the end, however few threads there are.
  const std::size_t chunks = std::min(size, std::max<std::size_t>(csvChunkCount(size, threads, CsvForm::Compact), 16));
  std::vector<Piece> pieces = cutIntoTalliedPiecesInParallel(begin, size, chunks, dialect);
  if (pieces.size() < 2) {
    return 0;
  }
  const std::size_t used = pieces.back().begin; // the last piece may end inside a record
  pieces.pop_back();
  if (threads < 2 || pieces.size() < 2 || !TableBuilder::readPieces(begin, begin + used, dialect, pieces, table)) {
    TableBuilder builder(used);
    builder.parseRecords(begin, begin, begin + used, dialect);
    table = builder.finish();
  }
  return used;
}

// The line breaks of [from, to) as countLineBreaks counts them, 64 code units at a time where the processor
// compares 16 at once.
std::uint64_t countBreaks(const char* from, const char* to, bool crLfAsOne, const NQCSVDialect& dialect) {
  std::uint64_t count = 0;
#if defined(__SSE2__)
  std::uint64_t crBefore = 0; // 1 when the unit before the next 64 is a CR
  for (; to - from >= 64; from += 64) {
    const Marks marks = markSixtyFour<false>(from, 0);
    count += bitsSet(marks.lfs) + bitsSet(marks.crs);
    if (crLfAsOne) {
      count -= bitsSet(marks.lfs & ((marks.crs << 1) | crBefore)); // the LF of a CR LF pair
    }
    crBefore = marks.crs >> 63;
  }
  if (crLfAsOne && crBefore != 0 && from != to && *from == '\n') {
    ++from; // the LF of a pair whose CR was counted
  }
#else
  (void)crLfAsOne;
#endif
  return count + countLineBreaks(from, to, dialect);
}

// The line breaks of [text, text + size) as the dialect counts lines, counted on all threads.
std::uint64_t lineBreaksIn(const char* text, std::size_t size, const NQCSVDialect& dialect) {
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  const std::size_t blocks = csvChunkCount(size, csvConcurrency(), CsvForm::Compact);
  std::vector<std::uint64_t> counts(blocks, 0);
  forEachBlock(size, blocks, [&](std::size_t b, std::size_t from, std::size_t to) {
    counts[b] = countBreaks(text + from, text + to, crLfAsOne, dialect);
    if (crLfAsOne && from != 0 && from != to && text[from - 1] == '\r' && text[from] == '\n') {
      --counts[b]; // the CR at the end of the block before was counted as the pair's one line break
    }
  });
  std::uint64_t total = 0;
  for (const std::uint64_t count : counts) {
    total += count;
  }
  return total;
}

} // namespace

struct BatchAhead::Batch {
  NQCSVTable table;
  std::unique_ptr<char[]> text; // the batch's bytes, given back when the records are read one by one instead
  std::size_t capacity = 0;     // of `text`
  std::size_t bytes = 0;
  std::uint64_t lineBreaks = 0;
  bool last = false; // nothing follows it
  std::exception_ptr error;
};

BatchAhead::BatchAhead(Input input_, const NQCSVDialect& dialect_)
    : input(std::move(input_)), dialect(dialect_), arena(tbb::task_arena::attach{}), helper([this] { work(); }) {}

BatchAhead::~BatchAhead() {
  {
    const std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  changed.notify_all();
  helper.join();
}

void BatchAhead::request(std::size_t bytes) {
  requested = true;
  requestBytes = bytes;
  changed.notify_all();
}

void BatchAhead::work() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    changed.wait(guard, [this] { return requested || stopping; });
    if (stopping) {
      return;
    }
    const std::size_t bytes = requestBytes;
    auto batch = std::make_unique<Batch>();
    batch->text = std::move(spare);
    batch->capacity = std::exchange(spareCapacity, 0);
    guard.unlock();
    Batch* const point = batch.get();
    publishOrdering(point);
    try {
      arena.execute([&] {
        observeOrdering(point);
        try {
          produce(*batch, bytes);
        } catch (...) {
          batch->error = std::current_exception();
        }
        publishOrdering(point);
      });
    } catch (...) {
      batch->error = std::current_exception(); // the arena could not take the work
    }
    observeOrdering(point);
    guard.lock();
    ahead = std::move(batch);
    requested = false;
    ready = true;
    changed.notify_all();
  }
}

void BatchAhead::produce(Batch& batch, std::size_t bytes) {
  // The bytes read so far stay in `batch` whatever happens, so that a failed batch can still be given back.
  std::size_t want = std::max({bytes, carry.size() + 1, std::size_t{1}});
  if (batch.capacity < want || batch.capacity > 2 * want) { // else the last batch's buffer, its pages in place
    batch.text.reset(new char[want]);
    batch.capacity = want;
  }
  batch.bytes = carry.size();
  std::memcpy(batch.text.get(), carry.data(), batch.bytes);
  std::string().swap(carry);
  for (;;) {
    while (batch.bytes < want && !inputEnded) {
      const std::size_t got = input(batch.text.get() + batch.bytes, want - batch.bytes);
      batch.bytes += got;
      inputEnded = got == 0;
    }
    const std::size_t size = batch.bytes;
    const std::size_t used = parseUpToLastCut(batch.text.get(), size, inputEnded, dialect, batch.table);
    if (used != 0 || inputEnded) {
      carry.assign(batch.text.get() + used, size - used);
      batch.bytes = used;
      batch.last = inputEnded && carry.empty();
      batch.lineBreaks = lineBreaksIn(batch.text.get(), used, dialect);
      return;
    }
    // No row end beyond the first chunk: one record longer than that. Read on, as far again.
    want = size + std::max(bytes, size);
    std::unique_ptr<char[]> larger(new char[want]);
    std::memcpy(larger.get(), batch.text.get(), size);
    batch.text = std::move(larger);
    batch.capacity = want;
  }
}

bool BatchAhead::next(NQCSVTable& batch, std::size_t bytes, std::uint64_t firstLine, Handed& handed) {
  batch = NQCSVTable(); // the caller's last batch goes before the next one is made
  handed = Handed{};
  // A batch of comment lines alone holds no record: its bytes and lines count, and the next batch follows.
  for (;;) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    if (finished) {
      return false;
    }
    std::unique_ptr<Batch> taken;
    {
      std::unique_lock<std::mutex> guard(lock);
      if (!requested && !ready) {
        request(bytes);
      }
      changed.wait(guard, [this] { return ready; });
      taken = std::move(ahead);
      ready = false;
      if (!taken->error) {
        spare = std::move(taken->text); // its bytes are no longer needed: the next batch reads into them
        spareCapacity = taken->capacity;
        if (!taken->last) {
          request(bytes); // read ahead while the caller works on this one
        }
      }
    }
    if (taken->error) {
      failed = std::move(taken); // its bytes are read again, record by record, where next() follows
      try {
        std::rethrow_exception(failed->error);
      } catch (const NQCSVError& error) {
        // Placed in the batch: the batch's first line is the file's line `firstLine` (behind any skipped batch).
        const std::uint64_t batchLine = firstLine + handed.lineBreaks;
        failure = std::make_exception_ptr(NQCSVError(
            error.getReason(), static_cast<std::size_t>(batchLine) + error.getLine() - 1, error.getColumn()));
      } catch (...) {
        failure = std::current_exception();
      }
      std::rethrow_exception(failure);
    }
    finished = taken->last;
    handed.bytes += taken->bytes;
    handed.lineBreaks += taken->lineBreaks;
    if (taken->table.getRowCount() != 0) {
      batch = std::move(taken->table);
      return true;
    }
  }
}

std::string BatchAhead::takeUnused() {
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] { return !requested; });
  std::string unused;
  if (failed && failed->text) { // the batch whose failure a call has thrown: what it read comes first
    unused.assign(failed->text.get(), failed->bytes);
  }
  failed.reset();
  if (ready && ahead && ahead->text) {
    unused.append(ahead->text.get(), ahead->bytes); // a failed batch's too: what it read is read again
  }
  ready = false;
  ahead.reset();
  unused += carry;
  carry.clear();
  return unused;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
