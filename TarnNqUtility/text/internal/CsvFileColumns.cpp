// NQCSVTable::readFileDoubleColumns and readFileIntegerColumns: columns of a file read straight to numbers, with
// no table built in between.
//
// The records are read by the one scanner (CsvScanner.h) into a sink that keeps nothing but the numbers of the
// fields asked for: each such field's text, as a view into the bytes read (or, where quoting cut it into
// stretches, a copy of them put together), goes to the column's reader (readDouble, readInteger) as the field
// ends, and each row's numbers are appended as the row ends. So every number is what the same reader gives for
// the field text the table would hold, and rows are the rows the table would have.
//
// A large file on several threads goes through a pipeline of chunks, a bounded number in flight:
//  1. each chunk is read into a window of its own (the byte before it, the chunk, and some bytes after it) and
//     scanned for its first possible cut under each state the reading may be in at its start (CsvSplit.h);
//  2. in file order, the scans are chained (steps 1 and 2 as readFile takes them, CsvFileChunks.h), which makes
//     each chunk's real cut known: the piece from the cut before to this one is complete, and is handed out with
//     the window it began in (or none, when it runs past that window: it is then read again from the file whole);
//  3. each piece is read into numbers of its own, on any thread, while later chunks are still being read.
// Once all pieces are read their rows are counted up in order and their numbers copied to their places in the
// columns, all threads at once. A small file, or one thread, is read front to back through one buffer instead.
// A refusal (a strict dialect's, or a field over the limit) is thrown by readFile itself reading the file, so it
// is the one readFile gives, at the same line and column.

#include <TarnNqUtility/internal/SanitizerOrdering.h>
#include <TarnNqUtility/platform/Pages.h>
#include <TarnNqUtility/text/NQCSVColumn.h>
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvFileChunks.h>
#include <TarnNqUtility/text/internal/CsvFileRead.h>
#include <TarnNqUtility/text/internal/CsvInputFile.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <oneapi/tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

namespace detail {

namespace {

// The pipeline's stages run in oneTBB's runtime, which orders them (a stage's work on a chunk before the next
// stage's, all of it before parallel_pipeline returns) where ThreadSanitizer cannot see it. That ordering is
// stated to the sanitizer here, keyed by one point per reading: each stage's work publishes when it ends and
// observes when it starts, and the caller observes once the pipeline has returned.
class ColumnStageOrder {
public:
  void publish() { publishOrdering(point.get()); }
  void observe() { observeOrdering(point.get()); }

private:
  std::unique_ptr<char> point = std::make_unique<char>(); // a fresh key per reading
};

// Chunks small enough that a window stays in the core's own cache from its read to its last scan: 1 GB read from
// the page cache into buffers of 128 KiB took 0.16 s on one thread here, into buffers of 512 KiB 0.50 s (0.05
// against 0.18 s on seven).
constexpr std::size_t columnChunk = std::size_t(128) << 10;
// What a window holds past its chunk: the end of the record that runs across the chunk's end, for nearly every
// record. A piece that runs further is read again from the file.
constexpr std::size_t columnAhead = std::size_t(4) << 10;

// The numbers of one run of consecutive rows: for each column asked for (its slot), one value and one validity
// per row, in blocks of blockRows rows (small enough to come from the allocator's free lists, never a mapping of
// their own each); the rows before the first one asked for are counted but not kept.
template <typename T>
struct RowsRead {
  static constexpr std::size_t blockRows = 1024;
  std::size_t rows = 0;    // rows kept
  std::size_t skipped = 0; // rows at the start left out
  std::size_t slots = 0;
  std::vector<std::unique_ptr<T[]>> values; // block b of slot j at b * slots + j
  std::vector<std::unique_ptr<unsigned char[]>> valid;

  // Calls copy(values, valid, n, row) for the runs of slot j's entries from row `from` on, in order.
  template <typename Copy>
  void forEachRun(std::size_t j, std::size_t from, const Copy& copy) const {
    for (std::size_t row = from; row < rows;) {
      const std::size_t block = row / blockRows;
      const std::size_t in = row % blockRows;
      const std::size_t n = std::min(rows - row, blockRows - in);
      copy(values[block * slots + j].get() + in, valid[block * slots + j].get() + in, n, row);
      row += n;
    }
  }
};

// The columns being made: the pieces' rows appended in file order as each piece is done, its blocks then given
// back (so that later pieces use them again: only the columns and the pieces in flight take memory), the rows
// before the first one asked for left out.
template <typename T>
class ColumnsOut {
public:
  ColumnsOut(std::size_t slots, std::size_t firstRow)
      : values(slots), valid(slots), validCount(slots, 0), firstInvalid(slots, noRow), drop(firstRow) {}

  // Appends the rows of `piece`, which read `bytes` of the file's `fileBytes`, and empties it.
  void take(RowsRead<T>& piece, std::size_t bytes, std::size_t fileBytes) {
    drop -= std::min(drop, piece.skipped);
    const std::size_t from = std::min(drop, piece.rows);
    drop -= from;
    if (!reserved && piece.rows != 0 && bytes != 0) {
      // Room for the rows of the whole file at this piece's density and a tenth more, not touched until used.
      reserve(static_cast<double>(piece.rows) / static_cast<double>(bytes), fileBytes, false);
    }
    for (std::size_t j = 0; j != values.size(); ++j) {
      piece.forEachRun(j, from, [&](const T* v, const unsigned char* ok, std::size_t n, std::size_t) {
        const std::size_t at = values[j].size();
        values[j].insert(values[j].end(), v, v + n);
        valid[j].insert(valid[j].end(), ok, ok + n);
        std::size_t here = 0;
        for (std::size_t i = 0; i != n; ++i) {
          here += ok[i];
        }
        if (here != n && firstInvalid[j] == noRow) {
          firstInvalid[j] = at + static_cast<std::size_t>(std::find(ok, ok + n, 0) - ok);
        }
        validCount[j] += here;
      });
    }
    piece.values.clear(); // its blocks back to the allocator, its slots kept for the rows still to come
    piece.valid.clear();
    piece.rows = 0;
    piece.skipped = 0;
  }

  // Room for the rows of `fileBytes` at `rowsPerByte` and a tenth more, at most a row per 8 bytes (a start of
  // the file unlike the rest must not reserve a multiple of the file: beyond the room the columns grow as they
  // must). With `resident`, its pages are made resident by all threads of the arena at once (a first touch costs far
  // more than a write, and the rows are then appended by one thread at a time), where that is no more memory than
  // the file's size.
  void reserve(double rowsPerByte, std::size_t fileBytes, bool resident) {
    const auto rows =
        std::min(static_cast<std::size_t>(rowsPerByte * static_cast<double>(fileBytes) * 1.1), fileBytes / 8) + 1024;
    for (std::size_t j = 0; j != values.size(); ++j) {
      values[j].reserve(rows);
      valid[j].reserve(rows);
    }
    reserved = true;
    if (!resident || values.size() * rows * (sizeof(T) + 1) > fileBytes) {
      return;
    }
    const std::size_t parts = 4 * csvConcurrency();
    forEachPieceInOrder(values.size() * parts, [&](std::size_t k) {
      const std::size_t part = k % parts;
      const auto spread = [&](void* begin, std::size_t bytes) {
        const std::size_t from = bytes / parts * part;
        const std::size_t to = part + 1 == parts ? bytes : bytes / parts * (part + 1);
        prefaultForWriting(static_cast<char*>(begin) + from, to - from);
      };
      spread(values[k / parts].data(), rows * sizeof(T));
      spread(valid[k / parts].data(), rows);
    });
  }

  static constexpr std::size_t noRow = static_cast<std::size_t>(-1);
  std::vector<std::vector<T>> values;
  std::vector<std::vector<unsigned char>> valid;
  std::vector<std::size_t> validCount;
  std::vector<std::size_t> firstInvalid; // an entry's number, or noRow

private:
  std::size_t drop; // rows still to leave out
  bool reserved = false;
};

// The scanner's sink: field columns[j] of each row (columns ascending, distinct) read into slot j as the field
// ends; a row too short for a column gives an entry that is not valid, as do an empty field and one that is not
// a number (its value 0). The first `skip` rows are read but not kept.
template <typename T, typename Read>
class ColumnSink {
public:
  ColumnSink(const std::vector<std::size_t>& columns_, const Read& read_, std::size_t skip_, RowsRead<T>& out_)
      : columns(columns_), read(read_), skip(skip_), out(out_), rowValues(columns_.size()), rowValid(columns_.size()),
        blockValues(columns_.size()), blockValid(columns_.size()) {
    out.slots = columns.size();
    restartRow();
  }

  void append(const char* from, const char* to) {
    if (!wantedHere) {
      return;
    }
    if (stretches == 0) {
      first = from;
      last = to;
      stretches = 1;
      return;
    }
    if (stretches == 1) {
      scratch.assign(first, last);
      stretches = 2;
    }
    scratch.append(from, to);
  }
  void clearField() { stretches = 0; }
  void endField() {
    if (wantedHere) {
      const std::string_view text = stretches == 0   ? std::string_view()
                                    : stretches == 1 ? std::string_view(first, static_cast<std::size_t>(last - first))
                                                     : std::string_view(scratch);
      T value = 0;
      const bool ok = skip == 0 && read(text, value);
      rowValues[next] = ok ? value : T(0);
      rowValid[next] = ok ? 1 : 0;
      ++next;
    }
    ++field;
    stretches = 0;
    wantedHere = next != columns.size() && columns[next] == field;
  }
  bool endRow() {
    if (skip != 0) {
      --skip;
      ++out.skipped;
    } else {
      const std::size_t in = out.rows % RowsRead<T>::blockRows;
      if (in == 0) {
        addBlock();
      }
      for (std::size_t j = 0; j != columns.size(); ++j) {
        blockValues[j][in] = j < next ? rowValues[j] : T(0);
        blockValid[j][in] = j < next ? rowValid[j] : 0;
      }
      ++out.rows;
    }
    restartRow();
    return true;
  }

  // Whether the field under way is one asked for, and whether the row under way holds no more of them.
  bool wants() const { return wantedHere; }
  bool rowDone() const { return next == columns.size(); }

  // Forgets the row under way: a range that ended inside it is read again with more text.
  void restartRow() {
    field = 0;
    next = 0;
    stretches = 0;
    wantedHere = !columns.empty() && columns[0] == 0;
  }

private:
  void addBlock() {
    for (std::size_t j = 0; j != columns.size(); ++j) {
      blockValues[j] = out.values.emplace_back(new T[RowsRead<T>::blockRows]).get();
      blockValid[j] = out.valid.emplace_back(new unsigned char[RowsRead<T>::blockRows]).get();
    }
  }

  const std::vector<std::size_t>& columns;
  const Read& read;
  std::size_t skip;
  RowsRead<T>& out;
  std::vector<T> rowValues; // the row's numbers so far, slots [0, next)
  std::vector<unsigned char> rowValid;
  std::vector<T*> blockValues; // each slot's block being filled
  std::vector<unsigned char*> blockValid;
  std::size_t field = 0;   // the number of the field under way in its row
  std::size_t next = 0;    // the slot of the next column asked for
  bool wantedHere = false; // the field under way is columns[next]
  int stretches = 0;       // 0: no text yet; 1: [first, last); 2: the text is in scratch
  const char* first = nullptr;
  const char* last = nullptr;
  std::string scratch;
};

// Whether the dialect's fields can be found by the parity of the quotes alone (CsvSplit.h): the library's own
// quote rule, no comment lines, and nothing refused along the way (no strictness, no field limit).
bool isPlain(const NQCSVDialect& dialect) {
  return dialect.quoteInField == NQCSVDialect::QuoteInField::OpensQuoting && dialect.commentPrefix == 0 &&
         !dialect.strict && dialect.maxFieldSize == 0;
}

// Hands a field's text to a sink of a whole reading, for the scan of one field by itself.
template <class Sink>
struct FieldText {
  Sink& sink;
  void append(const char* from, const char* to) { sink.append(from, to); }
  void clearField() { sink.clearField(); }
  void endField() {}
  bool endRow() { return true; }
};

// The complete rows of [begin, end), which starts a row, under a plain dialect (isPlain): each code unit lies
// inside quoting exactly when an odd number of double quotes lies before it, so the separators and line breaks
// outside quoting, found sixty-four code units at a time as bit masks, are the fields' and rows' ends. Only a
// field the sink asks for is looked at: as it is when it holds no double quote, else read by the one scanner by
// itself (a field ends outside quoting, so its reading needs nothing before it). Returns the end of the last
// complete row; `final` says that `end` is the text's end (else a CR at the end may be the first of a CR LF).
template <class Sink>
const char* readPlainRows(const char* begin, const char* end, bool final, const NQCSVDialect& dialect, Sink& sink) {
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  const auto separator = static_cast<unsigned char>(dialect.separator);
  if (!final && crLfAsOne && end != begin && end[-1] == '\r') {
    --end; // left with the record it belongs to
  }
  // A field holds a double quote when one of the blocks before the current one had a quote at or after its start,
  // or the current block has one in the field's part of it.
  std::size_t quotesEnd = 0; // one past the last double quote of the blocks before the current one, from begin
  const char* block = begin;
  Marks m;
  const auto holdsQuote = [&](const char* from, const char* to) {
    if (quotesEnd > static_cast<std::size_t>(from - begin)) {
      return true;
    }
    const auto fromBit = static_cast<unsigned>(from > block ? from - block : 0);
    const auto toBit = static_cast<unsigned>(to > block ? to - block : 0);
    return (m.quotes & ((std::uint64_t{1} << toBit) - 1) & ~((std::uint64_t{1} << fromBit) - 1)) != 0;
  };
  const auto field = [&](const char* from, const char* to) {
    if (sink.wants() && from != to) {
      if (!holdsQuote(from, to)) {
        sink.append(from, to);
      } else {
        FieldText<Sink> text{sink};
        static_cast<void>(scanRecords(from, to, true, dialect, text));
      }
    }
    sink.endField();
  };
  std::uint64_t inside = 0; // all ones where the block starts inside quoting
  const char* fieldStart = begin;
  const char* rowsEnd = begin;
  bool toRowEnd = false; // the row needs nothing more: its separators are passed over
  for (; block < end; block += 64) {
    if (m.quotes != 0) { // the block before
      quotesEnd =
          static_cast<std::size_t>(block - 64 - begin) + 64 - static_cast<std::size_t>(__builtin_clzll(m.quotes));
    }
    const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(64, end - block));
    if (n == 64) {
      m = markSixtyFour<true>(block, separator);
    } else {
      char last[64] = {};
      std::memcpy(last, block, n);
      m = markSixtyFour<true>(last, separator);
      const std::uint64_t in = (std::uint64_t{1} << n) - 1;
      m.quotes &= in;
      m.lfs &= in;
      m.crs &= in;
      m.commas &= in;
    }
    const std::uint64_t quoted = (m.quotes == 0 ? 0 : runningParity(m.quotes)) ^ inside;
    inside = (quoted >> 63) != 0 ? ~std::uint64_t{0} : 0;
    std::uint64_t cr = m.crs & ~quoted;
    if (crLfAsOne && cr != 0) {
      const bool lfAfter = n == 64 && end - block > 64 && block[64] == '\n';
      cr &= ~((m.lfs >> 1) | (lfAfter ? std::uint64_t{1} << 63 : 0)); // the CR of a CR LF ends nothing itself
    }
    const std::uint64_t rowEnds = (m.lfs & ~quoted) | cr;
    const std::uint64_t separators = m.commas & ~quoted;
    std::uint64_t ends = rowEnds | separators;
    if (toRowEnd) {
      ends &= ~((rowEnds & (0 - rowEnds)) - 1); // from the row's end on (none of it, where no row ends here)
    }
    while (ends != 0) {
      const auto bit = static_cast<unsigned>(__builtin_ctzll(ends));
      const std::uint64_t at = std::uint64_t{1} << bit;
      const char* const p = block + bit;
      ends &= ends - 1;
      if ((separators & at) != 0) {
        field(fieldStart, p);
        fieldStart = p + 1;
        if (sink.rowDone()) {
          toRowEnd = true;
          const std::uint64_t later = rowEnds & ends;
          ends &= ~((later & (0 - later)) - 1);
        }
        continue;
      }
      field(fieldStart, crLfAsOne && *p == '\n' && p != begin && p[-1] == '\r' ? p - 1 : p);
      sink.endRow();
      fieldStart = rowsEnd = p + 1;
      toRowEnd = false;
    }
  }
  return rowsEnd;
}

// Reads the records of [begin, end), which starts a record, into the sink: all of them where `final` says that
// `end` ends the text, else those that end before it. Returns false where the reading was refused; `at` is then
// where the records read end (the start of the first one left for more text).
template <class Sink>
bool readRange(const char* begin, const char* end, bool final, const NQCSVDialect& dialect, Sink& sink,
               const char*& at) {
  if (isPlain(dialect)) {
    at = readPlainRows(begin, end, final, dialect, sink);
    if (final) {
      sink.restartRow(); // the last row, which no line break ends, by the one scanner with the text's end rules
      static_cast<void>(scanRecords(at, end, true, dialect, sink));
      at = end;
    }
    return true;
  }
  const Outcome<char> outcome = scanRecords(begin, end, final, dialect, sink);
  if (outcome.stop == Stop::Refused) {
    return false;
  }
  at = final ? end : outcome.at;
  // Bytes that are not UTF-8 are judged in whole records: no line break lies inside a multi-byte sequence.
  return !dialect.strict || findInvalidUtf8(begin, at) == at;
}

// Reads the text [textStart, file.size) front to back through one buffer that grows to hold the longest record.
// False where the reading was refused.
// `flush(bytes)` is called after each buffer's records, `bytes` the bytes of the file read so far.
template <class Sink, class Flush>
bool readFrontToBack(const InputFile& file, std::size_t textStart, std::size_t bufferSize, const NQCSVDialect& dialect,
                     Sink& sink, const Flush& flush) {
  FileBytes buffer(std::max<std::size_t>(bufferSize, 16));
  std::size_t offset = textStart; // the file offset of the next byte to read
  std::size_t have = 0;           // bytes in the buffer: the start of a record and what follows it
  char* begin = buffer.at(offset);
  for (;;) {
    const std::size_t want = std::min(buffer.capacity - have, file.size - offset);
    file.read(offset, begin + have, want);
    offset += want;
    have += want;
    const bool final = offset == file.size;
    const char* const end = begin + have;
    const char* done = begin;
    if (!readRange(begin, end, final, dialect, sink, done)) {
      return false;
    }
    flush(offset - textStart);
    if (final) {
      return true;
    }
    sink.restartRow();
    const auto keep = static_cast<std::size_t>(end - done);
    if (keep == buffer.capacity) { // one record fills the buffer: a larger one
      FileBytes larger(2 * buffer.capacity);
      char* const moved = larger.at(offset - keep);
      std::memcpy(moved, done, keep);
      buffer = std::move(larger);
      begin = moved;
    } else {
      char* const moved = buffer.at(offset - keep);
      std::memmove(moved, done, keep);
      begin = moved;
    }
    have = keep;
  }
}

// Windows used again and again (their pages touched once). A window goes back to the pool when the last of the
// chunk and the piece that use it lets it go.
class WindowPool {
public:
  WindowPool(std::size_t windowBytes_, std::size_t expected) : windowBytes(windowBytes_) {
    all.reserve(expected);
    free.reserve(expected);
  }
  WindowPool(const WindowPool&) = delete;
  WindowPool& operator=(const WindowPool&) = delete;

  std::shared_ptr<Window> take() {
    Window* window = nullptr;
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (!free.empty()) {
        window = free.back();
        free.pop_back();
      } else {
        auto fresh = std::make_unique<Window>();
        fresh->memory = std::make_unique<FileBytes>(windowBytes);
        free.reserve(all.size() + 1); // so that giving it back never allocates
        all.push_back(std::move(fresh));
        window = all.back().get();
      }
    }
    return std::shared_ptr<Window>(window, [this](Window* back) {
      const std::lock_guard<std::mutex> hold(lock);
      free.push_back(back);
    });
  }

private:
  const std::size_t windowBytes;
  std::mutex lock;
  std::vector<std::unique_ptr<Window>> all;
  std::vector<Window*> free;
};

// A piece to read into numbers: [begin, end) of the file, in `window` or (none) to be read again.
struct NumberJob {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::shared_ptr<Window> window;
  std::size_t index = 0; // its place among the pieces
};

// A chunk, its scan, the window it was read into (CsvFileChunks.h), and the pieces it completes.
struct ChunkWork : ChunkRead {
  std::shared_ptr<Window> window;
  NumberJob jobs[2]; // the pieces this chunk completes: the one its cut ends, and at the file's end the last one
  int jobCount = 0;
};

// Step 2: chains the scans in file order and hands out each piece once its end is known. A piece's end, the next
// chunk's first cut, mostly lies in the bytes its own window holds past its chunk: found there, the piece is
// handed out with its own chunk (ScanChain::closeAhead).
class Cutter {
public:
  Cutter(std::size_t fileSize_, std::size_t textStart_, std::size_t chunkBytes_, const NQCSVDialect& dialect_)
      : fileSize(fileSize_), textStart(textStart_), chunkBytes(chunkBytes_), chain(fileSize_, textStart_, dialect_) {}

  void add(ChunkWork& chunk, std::size_t& pieces) {
    if (chunk.from == 0) {
      begin(textStart, chunk);
    } else if (const std::size_t ahead = chain.closedAhead(); ahead != noCut) {
      begin(ahead, chunk); // the piece before ended at this chunk's first cut, found ahead
    } else if (const std::size_t cut = chain.firstCut(chunk); cut != noCut) {
      hand(chunk, cut, pieces);
      begin(cut, chunk);
    }
    chain.pass(chunk);
    if (chunk.to == fileSize) {
      hand(chunk, fileSize, pieces);
    } else {
      closeAhead(chunk, pieces);
    }
    chunk.window.reset();
  }

private:
  // Hands the piece out if the next chunk's first cut lies among the bytes the window holds past the chunk.
  void closeAhead(ChunkWork& chunk, std::size_t& pieces) {
    Tally before;
    if (const std::size_t cut = chain.closeAhead<false>(chunk, *chunk.window, chunkBytes, before); cut != noCut) {
      hand(chunk, cut, pieces);
    }
  }

  void begin(std::size_t at, const ChunkWork& chunk) {
    pendingBegin = at;
    pendingWindow = chunk.window;
    pendingWindowEnd = chunk.window->start + chunk.window->size;
  }
  void hand(ChunkWork& chunk, std::size_t end, std::size_t& pieces) {
    NumberJob& job = chunk.jobs[chunk.jobCount++];
    job.begin = pendingBegin;
    job.end = end;
    if (end <= pendingWindowEnd) {
      job.window = std::move(pendingWindow);
    }
    pendingWindow.reset();
    job.index = pieces++;
  }

  const std::size_t fileSize;
  const std::size_t textStart;
  const std::size_t chunkBytes;
  ScanChain chain;
  std::size_t pendingBegin = 0;
  std::shared_ptr<Window> pendingWindow;
  std::size_t pendingWindowEnd = 0;
};

// Reads the text [textStart, file.size) in pieces on all threads of the calling arena, each piece's numbers into
// an entry of `pieces`, in file order. False where a piece was refused.
template <typename T, typename Read>
bool readInPieces(const InputFile& file, std::size_t textStart, const NQCSVDialect& dialect,
                  const std::vector<std::size_t>& columns, std::size_t firstRow, const Read& read, ColumnsOut<T>& out) {
  const std::size_t chunk = csvFileChunk(columnChunk);
  const ChunkLayout layout(file.size, chunk, columnAhead);
  const std::size_t chunkCount = layout.count;
  const std::size_t tokens = 2 * csvConcurrency();
  // Each token holds at most its chunk's window and the window of the piece it reads, and the cut one more.
  WindowPool pool(layout.windowBytes(), 2 * tokens + 1);
  std::vector<ChunkWork> chunks(chunkCount);
  // Each piece begins in a chunk of its own: no more pieces than chunks, all in place before any is read (the
  // threads that read them write into their entries while the cut hands out later ones).
  std::vector<RowsRead<T>> pieces(chunkCount);
  Cutter cutter(file.size, textStart, chunk, dialect);
  std::size_t handed = 0;
  std::atomic<bool> refused{false};
  std::size_t nextChunk = 0;
  ColumnStageOrder order;
  order.publish();
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void,
                       std::size_t>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> std::size_t {
        order.observe();
        if (nextChunk == chunkCount) {
          control.stop();
          return 0;
        }
        const std::size_t k = nextChunk++;
        order.publish();
        return k;
      }) & tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel, [&](std::size_t k) {
        order.observe();
        ChunkWork& work = chunks[k];
        layout.place(k, work);
        work.window = pool.take();
        readAndScan<false>(file, layout.ahead, textStart, dialect, *work.window, work);
        order.publish();
        return k;
      }) & tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::serial_in_order, [&](std::size_t k) {
        order.observe();
        cutter.add(chunks[k], handed);
        order.publish();
        return k;
      }) & tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel, [&](std::size_t k) {
        order.observe();
        ChunkWork& work = chunks[k];
        for (int j = 0; j != work.jobCount; ++j) {
          NumberJob& job = work.jobs[j];
          if (!refused.load(std::memory_order_relaxed)) {
            const std::size_t length = job.end - job.begin;
            const char* begin = nullptr;
            std::unique_ptr<FileBytes> whole;
            if (job.window) {
              begin = job.window->bytes + (job.begin - job.window->start);
            } else {
              whole = std::make_unique<FileBytes>(length);
              char* const into = whole->at(job.begin);
              file.read(job.begin, into, length);
              begin = into;
            }
            // The first piece starts the text: the rows before the first one asked for are left out there.
            ColumnSink<T, Read> sink(columns, read, job.index == 0 ? firstRow : 0, pieces[job.index]);
            const char* done = begin;
            if (!readRange(begin, begin + length, true, dialect, sink, done)) {
              refused.store(true, std::memory_order_relaxed);
            }
          }
          job.window.reset();
        }
        order.publish();
        return k;
      }) & tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t k) {
        // The pieces are done in file order here: their rows go to the columns, their blocks back for later ones.
        order.observe();
        const ChunkWork& work = chunks[k];
        for (int j = 0; j != work.jobCount; ++j) {
          if (!refused.load(std::memory_order_relaxed)) {
            out.take(pieces[work.jobs[j].index], work.jobs[j].end - work.jobs[j].begin, file.size);
          }
        }
        order.publish();
      }));
  order.observe();
  return !refused.load();
}

// The line breaks per byte in the first `bytes` of the text: about the rows a byte of the file holds.
double rowsPerByteAtStart(const InputFile& file, std::size_t textStart, std::size_t bytes) {
  const std::size_t size = std::min(bytes, file.size - textStart);
  if (size == 0) {
    return 0;
  }
  FileBytes buffer(size);
  char* const start = buffer.at(textStart);
  file.read(textStart, start, size);
  const auto breaks = static_cast<std::size_t>(std::count(start, start + size, '\n')) +
                      static_cast<std::size_t>(std::count(start, start + size, '\r'));
  return static_cast<double>(breaks + 1) / static_cast<double>(size);
}

// Throws what readFile throws for the file, which was refused while it was read into numbers.
[[noreturn]] void throwAsReadFile(const InputFile& file, const NQCSVDialect& dialect) {
  static_cast<void>(NQCSVTable::readFile(file.path, dialect));
  throw std::system_error(std::make_error_code(std::errc::io_error),
                          std::string(file.call) + ": " + file.path + " changed while it was read");
}

// The columns asked for, ascending and each once.
std::vector<std::size_t> distinctColumns(std::vector<std::size_t> columns) {
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

} // namespace

} // namespace detail

template <typename T, typename Read>
std::vector<NQCSVColumn<T>> NQCSVTable::readFileColumns(const std::string& path,
                                                        const std::vector<std::size_t>& columns, std::size_t firstRow,
                                                        const NQCSVDialect& dialect, const Read& read) {
  dialect.validate();
  const std::vector<std::size_t> wanted = detail::distinctColumns(columns);
  const std::size_t slots = wanted.size();
  const detail::InputFile file(path, "NQCSVTable::readFileColumns");
  const std::size_t textStart = detail::textStartOf(file, dialect);
  detail::ColumnsOut<T> out(slots, firstRow);
  const std::size_t chunk = detail::csvFileChunk(detail::columnChunk);
  bool readWhole = false;
  if (file.size < 2 * chunk || file.size < detail::csvParallelThreshold(detail::CsvForm::Compact) ||
      detail::csvConcurrency() < 2) {
    detail::RowsRead<T> rowsRead;
    detail::ColumnSink<T, Read> sink(wanted, read, firstRow, rowsRead);
    readWhole = detail::readFrontToBack(file, textStart, chunk, dialect, sink,
                                        [&](std::size_t bytes) { out.take(rowsRead, bytes, file.size - textStart); });
  } else {
    out.reserve(detail::rowsPerByteAtStart(file, textStart, chunk), file.size - textStart, true);
    readWhole = detail::readInPieces<T>(file, textStart, dialect, wanted, firstRow, read, out);
  }
  if (!readWhole) {
    detail::throwAsReadFile(file, dialect);
  }
  std::vector<NQCSVColumn<T>> distinct(slots);
  for (std::size_t j = 0; j != slots; ++j) {
    distinct[j].values = std::move(out.values[j]);
    distinct[j].valid = std::move(out.valid[j]);
    distinct[j].validCount = out.validCount[j];
    if (out.firstInvalid[j] != detail::ColumnsOut<T>::noRow) {
      distinct[j].firstInvalidRow = firstRow + out.firstInvalid[j];
    }
  }

  // In the order asked for; a column asked for twice is copied.
  std::vector<NQCSVColumn<T>> result;
  result.reserve(columns.size());
  for (const std::size_t column : columns) {
    const auto j = static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), column) - wanted.begin());
    const bool last = std::find(columns.begin() + static_cast<std::ptrdiff_t>(result.size()) + 1, columns.end(),
                                column) == columns.end();
    result.push_back(last ? std::move(distinct[j]) : distinct[j]);
  }
  return result;
}

std::vector<NQCSVColumn<double>> NQCSVTable::readFileDoubleColumns(const std::string& path,
                                                                   const std::vector<std::size_t>& columns,
                                                                   std::size_t firstRow, const NQCSVDialect& dialect,
                                                                   char decimalSeparator) {
  if (decimalSeparator == '.') {
    return readFileColumns<double>(path, columns, firstRow, dialect, [](std::string_view field, double& value) {
      return NQCSVImportHelper::readDouble(field, value);
    });
  }
  if (decimalSeparator == ',') {
    return readFileColumns<double>(path, columns, firstRow, dialect, [](std::string_view field, double& value) {
      return NQCSVImportHelper::readDouble(field, value, ',');
    });
  }
  throw std::invalid_argument("NQCSVTable::readFileDoubleColumns: the decimal separator is '.' or ','");
}

std::vector<NQCSVColumn<long long>> NQCSVTable::readFileIntegerColumns(const std::string& path,
                                                                       const std::vector<std::size_t>& columns,
                                                                       std::size_t firstRow,
                                                                       const NQCSVDialect& dialect) {
  return readFileColumns<long long>(path, columns, firstRow, dialect, [](std::string_view field, long long& value) {
    return NQCSVImportHelper::readInteger(field, value);
  });
}

NQCSVColumn<double> NQCSVTable::readFileDoubleColumn(const std::string& path, std::size_t column, std::size_t firstRow,
                                                     const NQCSVDialect& dialect, char decimalSeparator) {
  return std::move(readFileDoubleColumns(path, {column}, firstRow, dialect, decimalSeparator).front());
}

NQCSVColumn<long long> NQCSVTable::readFileIntegerColumn(const std::string& path, std::size_t column,
                                                         std::size_t firstRow, const NQCSVDialect& dialect) {
  return std::move(readFileIntegerColumns(path, {column}, firstRow, dialect).front());
}

} // namespace Tarnwick::Vistrelle::Foundation
