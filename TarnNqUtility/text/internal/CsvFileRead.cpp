// NQCSVTable::readFile: a file read into a compact table in parallel pieces, never held whole.
//
// The file is read in chunks, each into a window of its own that also holds the byte before the chunk and a
// little of what follows it, in waves of a few chunks per thread on the calling arena's threads:
//  1. each chunk of the wave is read and scanned as CsvSplit.h describes: its first possible cut, tallies and
//     end state for each state the reading may be in at its start;
//  2. the scans are added up in file order (PieceCutter): each real cut ends the piece before it, which then gets
//     its part of the table's buffer (CsvPieces.h, step 1) from the tallies of the pieces before it;
//  3. those pieces are read from their windows straight into their parts (step 2) in the next wave's parallel
//     loop, beside that wave's reads and scans. A piece that runs past its window (a record longer than what the
//     window holds beyond the chunk) is read again from the file whole.
// So the parse of one wave overlaps the reading of the next, three waves of windows bound the memory beside the
// table, and the table's buffer, one allocation of the file's size, holds only field text. On one thread the
// file is instead read whole into the table's buffer and parsed there in place, in one pass. Once every piece is
// read the parts become the table (step 3). A strict refusal, found in a piece without the lines before it, is
// placed by reading the file again record by record, so it names the line and column parse would.

#include <TarnNqUtility/text/internal/CsvFileRead.h>

#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvInputFile.h>
#include <TarnNqUtility/text/internal/CsvPieces.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

namespace detail {

namespace {

// Large enough that a read and a scan outweigh a task many times over, small enough that the windows in flight
// (three waves of one more than the threads) stay a few percent of a large file.
constexpr std::size_t defaultChunk = std::size_t(512) << 10;
constexpr std::size_t defaultAhead = std::size_t(32) << 10; // what a window holds past its chunk
std::atomic<std::size_t> chunkOverride{0};

// The bytes [start, start + size) of the file: a chunk with the byte before it and some that follow. Windows are
// used again and again (their pages touched once): a window is free when only the pool refers to it.
struct Window {
  std::size_t start = 0;
  std::size_t size = 0;
  std::unique_ptr<char[]> bytes;
};

struct Chunk {
  std::size_t from = 0; // the chunk is [from, to) of the file
  std::size_t to = 0;
  std::size_t scanBase = 0; // the file offset the scan's offsets count from
  std::shared_ptr<Window> window;
  ChunkScan scan;
};

// A piece to read (file offsets) and where it goes.
struct Job {
  Piece piece;
  std::shared_ptr<Window> window; // holds the piece, or none: read it again
  std::size_t partAt = 0;
  std::size_t room = 0;
  PartRead* read = nullptr;
};

// What the pieces' reading ran into, as the threads that read them report it.
struct Trouble {
  std::atomic<bool> refused{false}; // a strict dialect refused a piece
  std::atomic<bool> serial{false};  // a piece that cannot be read into its part: read the file as one text
};

// The file as one text and the table parse gives for it; for small files and for the rare file whose pieces
// cannot be laid out.
NQCSVTable parseWhole(const InputFile& file, const NQCSVDialect& dialect) {
  std::string text(file.size, '\0');
  file.read(0, text.data(), text.size());
  return NQCSVTable::parse(text, dialect);
}

// Throws the refusal that parse gives for the file: the first record refused, found by reading record by record.
[[noreturn]] void throwRefusal(const InputFile& file, const NQCSVDialect& dialect) {
  NQCSVReader reader(file.path, dialect);
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
  }
  throw std::system_error(std::make_error_code(std::errc::io_error),
                          "NQCSVTable::readFile: " + file.path + " changed while it was read");
}

// Step 1: reads the chunk into its window (which holds `windowSize` bytes) and scans it.
void readAndScan(const InputFile& file, std::size_t ahead, std::size_t windowSize, const NQCSVDialect& dialect,
                 std::size_t textStart, Chunk& chunk) {
  Window& window = *chunk.window;
  if (!window.bytes) {
    window.bytes.reset(new char[windowSize]);
  }
  window.start = chunk.from == 0 ? 0 : chunk.from - 1;
  window.size = std::min(file.size, chunk.to + ahead) - window.start;
  file.read(window.start, window.bytes.get(), window.size);
  // The text starts after a skipped byte-order mark: what lies before it is not scanned, and the chunk that holds
  // its start is scanned as the start of a text (no byte before it), as parse reads it.
  const std::size_t scanFrom = std::max(chunk.from, textStart);
  if (scanFrom >= chunk.to) {
    chunk.scan = ChunkScan();
    chunk.scanBase = window.start;
    return;
  }
  chunk.scanBase = scanFrom == textStart ? textStart : window.start;
  const std::size_t skip = chunk.scanBase - window.start;
  // Offsets from scanBase; the window's end stands for the file's end where it reaches it, and lies past the
  // chunk's end (the look-ahead of a CR) where it does not.
  chunk.scan = scanChunk<true>(window.bytes.get() + skip, window.size - skip, scanFrom - chunk.scanBase,
                               chunk.to - chunk.scanBase, dialect);
}

// Step 2: adds up the scans in file order and hands out each piece once its end is known.
class PieceCutter {
public:
  PieceCutter(std::size_t fileSize_, std::size_t textStart_, std::deque<PartRead>& parts_,
              std::vector<std::size_t>& partAt_)
      : fileSize(fileSize_), textStart(textStart_), parts(parts_), partAt(partAt_) {}

  std::vector<Job> add(const Chunk& chunk, Trouble& trouble) {
    std::vector<Job> jobs;
    const ChunkScan& scan = chunk.scan;
    if (chunk.from == 0) {
      pending = Piece{textStart, fileSize, scan.breaks[0] + 1, scan.whole[0]};
      pendingWindow = chunk.window;
      pendingWindowEnd = chunk.window->start + chunk.window->size;
    } else if (const std::size_t cut = scan.firstCut[state] == noCut ? noCut : chunk.scanBase + scan.firstCut[state];
               cut != noCut && cut != fileSize) {
      pending.end = cut;
      pending.tally += scan.beforeCut[state];
      jobs.push_back(hand(trouble));
      pending = Piece{cut, fileSize, scan.breaks[state] + 1, scan.whole[state] - scan.beforeCut[state]};
      pendingWindow = chunk.window;
      pendingWindowEnd = chunk.window->start + chunk.window->size;
    } else {
      pending.rowsHint += scan.breaks[state];
      pending.tally += scan.whole[state];
    }
    state = scan.next[state];
    if (chunk.to == fileSize) {
      pending.end = fileSize;
      jobs.push_back(hand(trouble));
      pendingWindow.reset();
    }
    return jobs;
  }

  // Where the parts end: the room the tallies leave in the buffer.
  std::size_t used() const { return fileSize - textStart - dropped; }

private:
  Job hand(Trouble& trouble) {
    const std::size_t length = pending.end - pending.begin;
    if (length > largestPiece) {
      trouble.serial = true;
    }
    Job job;
    job.piece = pending;
    // Judged by the window as it was when the piece began in it: a piece that ends within it ends in the next
    // chunk, before the window is used again for another chunk.
    const bool inWindow = pending.end <= pendingWindowEnd;
    job.window = inWindow ? pendingWindow : nullptr;
    job.partAt = pending.begin - textStart - dropped;
    job.room = partRoom(pending);
    dropped += length - job.room;
    partAt.push_back(job.partAt);
    job.read = &parts.emplace_back();
    return job;
  }

  std::size_t fileSize;
  std::size_t textStart; // after a skipped byte-order mark
  std::deque<PartRead>& parts;
  std::vector<std::size_t>& partAt;
  Piece pending{0, 0, 0, {}};
  std::shared_ptr<Window> pendingWindow;
  std::size_t pendingWindowEnd = 0; // the file offset where pendingWindow ended when the piece began in it
  unsigned state = Outside;         // the reading's state at the next chunk's start
  std::size_t dropped = 0;
};

// Step 3: reads one piece into its part.
void readJob(const InputFile& file, const NQCSVDialect& dialect, char* text, const Job& job, Trouble& trouble) {
  if (trouble.serial || trouble.refused) {
    return; // the table will come another way
  }
  const std::size_t length = job.piece.end - job.piece.begin;
  const char* begin = nullptr;
  const char* inputEnd = nullptr;
  std::unique_ptr<char[]> whole;
  if (job.window) {
    begin = job.window->bytes.get() + (job.piece.begin - job.window->start);
    inputEnd = job.window->bytes.get() + job.window->size;
  } else {
    whole.reset(new char[length + 1]);
    file.read(job.piece.begin, whole.get(), length);
    begin = whole.get();
    inputEnd = begin + length;
  }
  try {
    readPart(begin, begin, begin + length, inputEnd, dialect, job.piece, text + job.partAt, job.room, *job.read);
  } catch (const PartFull&) {
    trouble.serial = true;
  } catch (const NQCSVError&) {
    trouble.refused = true;
  }
}

} // namespace

std::size_t csvFileChunk() noexcept { return csvFileChunk(defaultChunk); }

std::size_t csvFileChunk(std::size_t otherwise) noexcept {
  const std::size_t set = chunkOverride.load(std::memory_order_relaxed);
  return set != 0 ? set : otherwise;
}

void setCsvFileChunkForTesting(std::size_t bytes) noexcept { chunkOverride.store(bytes, std::memory_order_relaxed); }

NQCSVTable TableBuilder::readFile(const std::string& path, const NQCSVDialect& dialect) {
  const InputFile file(path, "NQCSVTable::readFile");
  const std::size_t chunk = csvFileChunk();
  if (file.size < 2 * chunk || file.size < csvParallelThreshold(CsvForm::Compact)) {
    return parseWhole(file, dialect);
  }
  std::size_t textStart = 0;
  if (dialect.skipByteOrderMark) {
    char head[3];
    file.read(0, head, sizeof head);
    textStart = byteOrderMarkLength(head, head + sizeof head);
  }
  if (csvConcurrency() < 2) {
    // One thread: the file is read into the table's buffer and parsed there in one pass, each field written
    // behind the reading, with no chunks, tallies or pieces to lay out.
    TableBuilder builder(file.size - textStart);
    char* const text = builder.takeTextInPlace();
    file.read(textStart, text, file.size - textStart);
    try {
      builder.parseRecords(text, text, text + (file.size - textStart), dialect);
    } catch (const NQCSVError&) {
      throwRefusal(file, dialect); // placed in the text as it was, not as the parse left it
    }
    return builder.finish();
  }
  const std::size_t ahead = std::max<std::size_t>(1, std::min(defaultAhead, chunk / 2));

  NQCSVTable result;
  const std::size_t capacity = file.size - textStart;
  char* const text = allocateText(result, capacity);
  std::deque<PartRead> parts;
  std::vector<std::size_t> partAt;
  PieceCutter cutter(file.size, textStart, parts, partAt);
  Trouble trouble;
  // Waves of one chunk more than the threads: the pieces that one wave's scans complete are read during the next
  // wave, in the same parallel loop as that wave's reads and scans. A piece read from a window ends in the chunk
  // after the window's (the window reaches less than a chunk past its own), so it is read at most two waves after
  // its window: three waves' windows, used in turn, are enough, allocated once (and touched once).
  const std::size_t chunkCount = (file.size + chunk - 1) / chunk;
  const std::size_t wave = csvConcurrency() + 1;
  std::vector<std::shared_ptr<Window>> windows(3 * wave);
  std::vector<Job> jobs;
  for (std::size_t first = 0, round = 0;; first += wave, ++round) {
    std::vector<Chunk> chunks(first >= chunkCount ? 0 : std::min(wave, chunkCount - first));
    for (std::size_t k = 0; k != chunks.size(); ++k) {
      std::shared_ptr<Window>& window = windows[(round % 3) * wave + k];
      if (!window) {
        window = std::make_shared<Window>();
      }
      chunks[k].window = window;
      chunks[k].from = (first + k) * chunk;
      chunks[k].to = std::min(file.size, chunks[k].from + chunk);
    }
    forEachPieceInOrder(chunks.size() + jobs.size(), [&](std::size_t k) {
      if (k < chunks.size()) {
        readAndScan(file, ahead, chunk + ahead + 1, dialect, textStart, chunks[k]);
      } else {
        readJob(file, dialect, text, jobs[k - chunks.size()], trouble);
      }
    });
    jobs.clear();
    if (chunks.empty()) {
      break;
    }
    for (const Chunk& c : chunks) {
      for (Job& job : cutter.add(c, trouble)) {
        jobs.push_back(std::move(job));
      }
    }
  }

  if (trouble.refused) {
    throwRefusal(file, dialect);
  }
  if (trouble.serial) {
    return parseWhole(file, dialect);
  }
  partAt.push_back(cutter.used());
  std::vector<PartRead> read(std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  parts.clear();
  assembleParts(result, capacity, partAt, read);
  return result;
}

} // namespace detail

NQCSVTable NQCSVTable::readFile(const std::string& path, const NQCSVDialect& dialect) {
  return detail::TableBuilder::readFile(path, dialect);
}

} // namespace Tarnwick::Vistrelle::Foundation
