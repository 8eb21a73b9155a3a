// NQCSVTable::readFile: a file read into a compact table in parallel pieces, never held whole.
//
// The file is read in chunks, each into a window of its own that also holds the byte before the chunk and a
// little of what follows it, in one pipeline on the calling arena's threads (readInPipeline), a chunk at a time
// through each stage:
//  1. the chunk is read and scanned as CsvSplit.h describes: its first possible cut, tallies and end state for
//     each state the reading may be in at its start (in parallel; the window's memory, this reading and the
//     chaining of step 2 are the ones the reading of a file's columns uses too, CsvFileChunks.h);
//  2. the scans are added up in file order (PieceCutter): each real cut ends the piece before it, which then gets
//     its part of the table's buffer (CsvPieces.h, step 1) from the tallies of the pieces before it; the cut that
//     ends a chunk's piece is mostly found among the bytes its window holds past it, so the piece goes on with
//     its own chunk, to the thread that read that window;
//  3. those pieces are read from their windows straight into their parts (step 2; in parallel). A piece that runs
//     past its window (a record longer than what the window holds beyond the chunk) is read again from the file;
//  4. the parts are appended to the table's index in file order (TableBuilder::appendPart), each as soon as the
//     parts before it are, so the pieces' own field ends never pile up beside the index; other threads make the
//     index's pages resident a little ahead of the appends.
// So reading, cutting and parsing overlap without a barrier, the chunks in flight bound the windows beside the
// table, and the table's buffer, one allocation of the file's size, holds only field text (on one thread too,
// where the stages take turns: reading a chunk into a window that is used again costs less than reading the whole
// file into fresh pages). A strict refusal, found in a piece without the lines before it, is placed by reading the
// file again record by record, so it names the line and column parse would.

#include <TarnNqUtility/text/internal/CsvFileRead.h>

#include <TarnNqUtility/internal/SanitizerOrdering.h>
#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/platform/Pages.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvFileChunks.h>
#include <TarnNqUtility/text/internal/CsvInputFile.h>
#include <TarnNqUtility/text/internal/CsvPieces.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/text/internal/CsvTable.h>

#include <oneapi/tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

namespace detail {

namespace {

// Large enough that a read and a scan outweigh a task many times over, small enough that the windows in flight
// (three waves of one more than the threads) stay a few percent of a large file.
constexpr std::size_t defaultChunk = std::size_t(512) << 10;
constexpr std::size_t defaultAhead = std::size_t(32) << 10; // what a window holds past its chunk
constexpr std::size_t closeLook = 4096;                     // how far past its chunk a piece's end is looked for
std::atomic<std::size_t> chunkOverride{0};

// A chunk, its scan and the window it was read into (CsvFileChunks.h).
struct Chunk : ChunkRead {
  Window* window = nullptr;
};

// A piece to read (file offsets) and where it goes.
struct Job {
  Piece piece;
  const Window* window = nullptr; // holds the piece, or none: read it again
  std::size_t partAt = 0;
  std::size_t room = 0;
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

// Step 2: adds up the scans in file order and hands out each piece once its end is known: at most two a chunk
// (the one its first cut ends, and the last one of the file).
class PieceCutter {
public:
  PieceCutter(std::size_t fileSize_, std::size_t textStart_, const NQCSVDialect& dialect_)
      : fileSize(fileSize_), textStart(textStart_), chain(fileSize_, textStart_, dialect_) {}

  // Appends the pieces that `chunk` completes to `jobs`.
  void add(const Chunk& chunk, std::vector<Job>& jobs, Trouble& trouble) {
    const ChunkScan& scan = chunk.scan;
    const unsigned state = chain.stateAtStart();
    const std::size_t closedAt = chain.closedAhead();
    if (chunk.from == 0) {
      pending = Piece{textStart, fileSize, scan.breaks[0] + 1, scan.whole[0]};
      begin(chunk);
    } else if (const std::size_t cut = chain.firstCut(chunk); cut != noCut) {
      if (closedAt == noCut) {
        pending.end = cut;
        pending.tally += scan.beforeCut[state];
        jobs.push_back(hand(trouble));
      } else if (closedAt != cut) {
        trouble.serial = true; // the scans disagree: never so, but the table must not come from them
      }
      pending = Piece{cut, fileSize, scan.breaks[state] + 1, scan.whole[state] - scan.beforeCut[state]};
      begin(chunk);
    } else {
      if (closedAt != noCut) {
        trouble.serial = true;
      }
      pending.rowsHint += scan.breaks[state];
      pending.tally += scan.whole[state];
    }
    chain.pass(chunk);
    if (chunk.to == fileSize) {
      pending.end = fileSize;
      jobs.push_back(hand(trouble));
      pendingWindow = nullptr;
    } else {
      closeAhead(chunk, jobs, trouble);
    }
  }

private:
  // The piece's end, the next chunk's first cut, mostly lies in the bytes the chunk's window holds past the chunk:
  // found there, the piece is handed out with this chunk (ScanChain::closeAhead). Only the first closeLook bytes
  // are looked at: this runs in order, one chunk after another, and a record longer than that is rare.
  void closeAhead(const Chunk& chunk, std::vector<Job>& jobs, Trouble& trouble) {
    Tally before;
    if (const std::size_t cut = chain.closeAhead<true>(chunk, *chunk.window, closeLook, before); cut != noCut) {
      pending.end = cut;
      pending.tally += before;
      jobs.push_back(hand(trouble));
    }
  }

  void begin(const Chunk& chunk) {
    pendingWindow = chunk.window;
    pendingWindowEnd = chunk.window->start + chunk.window->size;
  }

  Job hand(Trouble& trouble) {
    const std::size_t length = pending.end - pending.begin;
    if (length > largestPiece) {
      trouble.serial = true;
    }
    Job job;
    job.piece = pending;
    // Judged by the window as it was when the piece began in it: a piece that ends within it ends in the next
    // chunk, whose reading keeps the window from being used again (see readInPipeline).
    const bool inWindow = pending.end <= pendingWindowEnd;
    job.window = inWindow ? pendingWindow : nullptr;
    job.partAt = pending.begin - textStart - dropped;
    job.room = partRoom(pending);
    dropped += length - job.room;
    return job;
  }

  std::size_t fileSize;
  std::size_t textStart; // after a skipped byte-order mark
  ScanChain chain;
  Piece pending{0, 0, 0, {}};
  const Window* pendingWindow = nullptr;
  std::size_t pendingWindowEnd = 0; // the file offset where pendingWindow ended when the piece began in it
  std::size_t dropped = 0;
};

// Step 3: reads one piece into its part.
void readJob(const InputFile& file, const NQCSVDialect& dialect, char* text, const Job& job, PartRead& read,
             Trouble& trouble) {
  if (trouble.serial || trouble.refused) {
    return; // the table will come another way
  }
  const std::size_t length = job.piece.end - job.piece.begin;
  const char* begin = nullptr;
  const char* inputEnd = nullptr;
  std::unique_ptr<char[]> whole;
  if (job.window) {
    begin = job.window->bytes + (job.piece.begin - job.window->start);
    inputEnd = job.window->bytes + job.window->size;
  } else {
    whole.reset(new char[length + 1]);
    file.read(job.piece.begin, whole.get(), length);
    begin = whole.get();
    inputEnd = begin + length;
  }
  // The part's fresh pages in one call rather than a fault for each.
  detail::prefaultForWriting(text + job.partAt, job.room);
  try {
    readPart(begin, begin, begin + length, inputEnd, dialect, job.piece, text + job.partAt, job.room, read);
  } catch (const PartFull&) {
    trouble.serial = true;
  } catch (const NQCSVError&) {
    trouble.refused = true;
  }
}

// The index's room that the appends will fill next, made resident by whichever thread next reads a chunk or a
// piece (so that the appends, one after another, do not first touch it themselves).
class Prefaults {
public:
  void add(const TableBuilder::IndexRoom& room) {
    const std::lock_guard<std::mutex> hold(lock);
    pending.push_back(room);
  }
  // Makes one room resident, if one is waiting.
  void serveOne() {
    TableBuilder::IndexRoom room{};
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (pending.empty()) {
        return;
      }
      room = pending.back();
      pending.pop_back();
      ++serving;
    }
    for (std::size_t k = 0; k != 3; ++k) {
      detail::prefaultForWriting(room.begin[k], room.bytes[k]);
    }
    const std::lock_guard<std::mutex> hold(lock);
    --serving;
  }
  // Before the index moves: drops what waits and waits for what is being served (a few system calls).
  void dropAll() {
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        pending.clear();
        if (serving == 0) {
          return;
        }
      }
      std::this_thread::yield();
    }
  }

private:
  std::mutex lock;
  std::vector<TableBuilder::IndexRoom> pending;
  int serving = 0;
};

// The pipeline's stages pass their data on through the oneTBB runtime, whose own ordering ThreadSanitizer cannot
// see; under it that ordering is stated (and nothing more, so that races between stages that are not ordered
// stay visible): a stage comes after the caller's setup (`after`) and after what was last published at its
// points (the chunk's slot, a serial stage's own state), and publishes those points when it ends.

class StageOrder {
public:
  StageOrder(const void* after, const void* point, const void* other = nullptr) : points{point, other} {
    observeOrdering(after);
    for (const void* p : points) {
      if (p != nullptr) {
        observeOrdering(p);
      }
    }
  }
  StageOrder(const StageOrder&) = delete;
  StageOrder& operator=(const StageOrder&) = delete;
  ~StageOrder() {
    for (const void* p : points) {
      if (p != nullptr) {
        publishOrdering(p);
      }
    }
  }

private:
  const void* points[2];
};

// One chunk of the file on its way through the pipeline, and what its reading completes.
struct Slot {
  Chunk chunk;
  std::vector<Job> jobs; // the pieces that the chunk's scan completes: at most two
  PartRead reads[2];     // what their reading leaves, until it is in the table
};

// The table of a file of at least two chunks, on the calling arena's threads: one pipeline of chunks, each read
// and scanned (in parallel), cut (in file order), the pieces it completes read into their parts (in parallel),
// and those parts appended to the table's index (in file order), so that no second index of the whole table is
// ever held. At most `tokens` chunks are in flight; a chunk's slot is used again `tokens + 1` chunks later, its
// window `tokens + 2` chunks later: by then the chunk's token has left the pipeline, and so has that of the chunk
// after it, whose pieces are the last to read from the window.
NQCSVTable readInPipeline(const InputFile& file, const NQCSVDialect& dialect, std::size_t textStart,
                          std::size_t chunk) {
  const ChunkLayout layout(file.size, chunk, defaultAhead);
  const std::size_t textSize = file.size - textStart;
  TableBuilder builder(textSize);
  char* const text = builder.textBuffer();
  PieceCutter cutter(file.size, textStart, dialect);
  Trouble trouble;
  const std::size_t tokens = csvConcurrency() + 2;
  std::vector<Slot> slots(tokens + 1);
  std::vector<Window> windows(tokens + 2);
  std::size_t next = 0;
  const auto failed = [&trouble] { return trouble.serial.load() || trouble.refused.load(); };
  // The index's pages are made resident by other threads a little ahead of the appends (which come one after
  // another): as far as the pieces in flight promise, about as many fields as `tokens` more of this one.
  Prefaults prefaults;
  std::size_t faultedFields = 0;
  std::size_t faultedRows = 0;
  const auto faultAhead = [&](const PartRead& read) {
    const std::size_t fields = builder.fieldCount();
    const std::size_t rows = builder.rowCount();
    const std::size_t aheadFields = (tokens + 2) * read.ends.size();
    if (faultedFields >= fields + aheadFields / 2) {
      return;
    }
    const std::size_t aheadRows = (tokens + 2) * read.rows.size();
    prefaults.add(builder.indexRoom(std::max(faultedFields, fields), fields + aheadFields, std::max(faultedRows, rows),
                                    rows + aheadRows));
    faultedFields = fields + aheadFields;
    faultedRows = rows + aheadRows;
  };
  const void* const setup = &trouble; // the caller's side of the ordering (see StageOrder)
  // The stages, in the order a chunk passes them.
  const auto issue = [&](tbb::flow_control& control) -> Slot* {
    const StageOrder order(setup, &next);
    Slot& slot = slots[next % slots.size()];
    const StageOrder slotOrder(setup, &slot);
    if (next == layout.count || failed()) {
      control.stop();
      return nullptr;
    }
    slot.chunk.window = &windows[next % windows.size()];
    layout.place(next, slot.chunk);
    slot.jobs.clear();
    ++next;
    return &slot;
  };
  const auto readScan = [&](Slot* slot) {
    const StageOrder order(setup, slot);
    prefaults.serveOne();
    Window& window = *slot->chunk.window;
    if (!window.memory) {
      window.memory = std::make_unique<FileBytes>(layout.windowBytes());
    }
    readAndScan<true>(file, layout.ahead, textStart, dialect, window, slot->chunk);
    return slot;
  };
  const auto cut = [&](Slot* slot) {
    const StageOrder order(setup, &cutter, slot);
    cutter.add(slot->chunk, slot->jobs, trouble);
    return slot;
  };
  const auto readParts = [&](Slot* slot) {
    const StageOrder order(setup, slot);
    prefaults.serveOne();
    for (std::size_t k = 0; k != slot->jobs.size(); ++k) {
      readJob(file, dialect, text, slot->jobs[k], slot->reads[k], trouble);
    }
    return slot;
  };
  const auto append = [&](Slot* slot) {
    const StageOrder order(setup, &builder, slot);
    for (std::size_t k = 0; k != slot->jobs.size(); ++k) {
      PartRead& read = slot->reads[k];
      if (!failed()) {
        const Job& job = slot->jobs[k];
        if (!builder.hasRoomFor(read)) {
          prefaults.dropAll(); // the index moves: none may still touch its old room
          faultedFields = builder.fieldCount();
          faultedRows = builder.rowCount();
        }
        builder.appendPart(text + job.partAt, read,
                           static_cast<double>(job.piece.end - textStart) / static_cast<double>(textSize));
        faultAhead(read);
      }
      read.ends.clear(); // the slot's next pieces use the room again
      read.rows.clear();
      read.size = 0;
    }
  };
  using tbb::filter_mode;
  const auto stages = tbb::make_filter<void, Slot*>(filter_mode::serial_in_order, issue) &
                      tbb::make_filter<Slot*, Slot*>(filter_mode::parallel, readScan) &
                      tbb::make_filter<Slot*, Slot*>(filter_mode::serial_in_order, cut) &
                      tbb::make_filter<Slot*, Slot*>(filter_mode::parallel, readParts) &
                      tbb::make_filter<Slot*, void>(filter_mode::serial_in_order, append);
  publishOrdering(setup);
  tbb::parallel_pipeline(tokens, stages);
  observeOrdering(&builder); // every chunk's last stage
  if (trouble.refused) {
    throwRefusal(file, dialect);
  }
  if (trouble.serial) {
    return parseWhole(file, dialect);
  }
  return builder.finish();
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
  return readInPipeline(file, dialect, textStartOf(file, dialect), chunk);
}

} // namespace detail

NQCSVTable NQCSVTable::readFile(const std::string& path, const NQCSVDialect& dialect) {
  return detail::TableBuilder::readFile(path, dialect);
}

} // namespace Tarnwick::Vistrelle::Foundation
