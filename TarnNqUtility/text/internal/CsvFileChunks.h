#pragma once

// The reading of a file in chunks that NQCSVTable::readFile and the reading of a file's columns share:
//  - where the text starts (after a byte-order mark the dialect skips) and how the file is cut into chunks
//    (textStartOf, ChunkLayout);
//  - memory for bytes of a file read at offsets, each byte placed within a page of memory where it lies within a
//    page of the file (FileBytes);
//  - a chunk read into a window of its own (the byte before it, the chunk, and some bytes after it) and scanned for
//    its first possible cut under each state the reading may be in at its start, from the text's start where a
//    skipped byte-order mark comes first (readAndScan, CsvSplit.h);
//  - the chaining of those scans in file order (ScanChain): the state at each chunk's start, so its real cut, and
//    that cut looked for ahead, among the bytes the window before holds past its chunk (the close-ahead).
// What a piece between two cuts becomes is each reading's own. Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/internal/CsvInputFile.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Memory for bytes of a file read at offsets: each read goes to an address that lies as far past a page boundary
// as its offset in the file does, so that the kernel's copy out of the page cache moves whole aligned lines
// (several times faster: reading 1 GB from the page cache in 128 KiB reads took 0.16 s on one thread here so,
// 0.49 s with the two 16 bytes apart).
class FileBytes {
public:
  static constexpr std::size_t align = 4096;

  explicit FileBytes(std::size_t capacity_) : capacity(capacity_), storage(new char[capacity_ + 2 * align]) {}

  // Where the bytes from file offset `offset` on go, `capacity` of them.
  char* at(std::size_t offset) const {
    const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
    return storage.get() + ((align - address % align) % align) + offset % align;
  }

  std::size_t capacity;

private:
  std::unique_ptr<char[]> storage;
};

// The bytes [start, start + size) of the file: a chunk with the byte before it and some that follow, at `bytes`
// in `memory`. Windows are used again and again, their pages touched once.
struct Window {
  std::size_t start = 0;
  std::size_t size = 0;
  char* bytes = nullptr;
  std::unique_ptr<FileBytes> memory;
};

// A chunk [from, to) of the file and its scan.
struct ChunkRead {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t scanBase = 0; // the file offset the scan's offsets count from
  ChunkScan scan;
};

// The file offset where the text starts: after a byte-order mark, where the dialect skips one.
inline std::size_t textStartOf(const InputFile& file, const NQCSVDialect& dialect) {
  if (!dialect.skipByteOrderMark) {
    return 0;
  }
  char head[3] = {};
  const std::size_t headSize = std::min<std::size_t>(file.size, sizeof head);
  file.read(0, head, headSize);
  return byteOrderMarkLength(head, head + headSize);
}

// A file cut into chunks of `chunk` bytes (the last one shorter), each read into a window that also holds the byte
// before it and up to `ahead` bytes after it: as many as wanted, at most half a chunk (at least one, for the
// look-ahead of a CR).
struct ChunkLayout {
  ChunkLayout(std::size_t fileSize_, std::size_t chunk_, std::size_t wantedAhead)
      : fileSize(fileSize_), chunk(chunk_), ahead(std::max<std::size_t>(1, std::min(wantedAhead, chunk_ / 2))),
        count((fileSize_ + chunk_ - 1) / chunk_) {}

  // The bytes a window's memory holds.
  std::size_t windowBytes() const { return chunk + ahead + 1; }

  // Makes `read` chunk k of the file.
  void place(std::size_t k, ChunkRead& read) const {
    read.from = k * chunk;
    read.to = std::min(fileSize, read.from + chunk);
  }

  std::size_t fileSize;
  std::size_t chunk;
  std::size_t ahead;
  std::size_t count;
};

// Reads the chunk into `window` (whose memory holds it, the byte before it and `ahead` bytes more) and scans it,
// with the tallies where `tally` says so.
template <bool tally>
void readAndScan(const InputFile& file, std::size_t ahead, std::size_t textStart, const NQCSVDialect& dialect,
                 Window& window, ChunkRead& chunk) {
  window.start = chunk.from == 0 ? 0 : chunk.from - 1;
  window.size = std::min(file.size, chunk.to + ahead) - window.start;
  window.bytes = window.memory->at(window.start);
  file.read(window.start, window.bytes, window.size);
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
  chunk.scan = scanChunk<tally>(window.bytes + skip, window.size - skip, scanFrom - chunk.scanBase,
                                chunk.to - chunk.scanBase, dialect);
}

// The scans chained in file order: the reading's state at the next chunk's start, and the cuts it makes real.
class ScanChain {
public:
  ScanChain(std::size_t fileSize_, std::size_t textStart_, const NQCSVDialect& dialect_)
      : fileSize(fileSize_), textStart(textStart_), dialect(dialect_) {}

  // The chunk's first cut under the state at its start, as a file offset, or noCut where it has none before the
  // file's end (a cut at the file's end ends no piece).
  std::size_t firstCut(const ChunkRead& chunk) const {
    const std::size_t first = chunk.scan.firstCut[state];
    return first == noCut || chunk.scanBase + first == fileSize ? noCut : chunk.scanBase + first;
  }

  // The reading's state at the start of the chunk to pass next.
  unsigned stateAtStart() const { return state; }

  // Where closeAhead found the chunk's first cut before it was scanned, or noCut.
  std::size_t closedAhead() const { return closedAt; }

  // Passes the chunk: the state is then that at the next chunk's start.
  void pass(const ChunkRead& chunk) {
    closedAt = noCut;
    state = chunk.scan.next[state];
  }

  // After pass: the next chunk's first cut looked for among the first `look` bytes that the chunk's window holds
  // past it (the last of them only as the look-ahead of a CR, unless the window reaches the file's end), so that
  // the piece it ends can be handed out with this chunk, to the thread that read the window while it is still in
  // that core's cache. The next chunk's own scan then finds the same cut. Returns the cut, or noCut where it is not
  // there; `before` is then the tally of the bytes from the chunk's end to the cut.
  template <bool tally>
  std::size_t closeAhead(const ChunkRead& chunk, const Window& window, std::size_t look, Tally& before) {
    const std::size_t windowEnd = window.start + window.size;
    const std::size_t limit = std::min(chunk.to + look, windowEnd == fileSize ? fileSize : windowEnd - 1);
    if (chunk.to <= textStart || limit <= chunk.to) {
      return noCut;
    }
    const ChunkScan ahead =
        scanChunk<tally>(window.bytes, window.size, chunk.to - window.start, limit - window.start, dialect);
    if (ahead.firstCut[state] == noCut) {
      return noCut;
    }
    const std::size_t cut = window.start + ahead.firstCut[state];
    if (cut == fileSize) {
      return noCut;
    }
    before = ahead.beforeCut[state];
    closedAt = cut;
    return cut;
  }

private:
  const std::size_t fileSize;
  const std::size_t textStart; // after a skipped byte-order mark
  const NQCSVDialect& dialect;
  unsigned state = Outside;     // the reading's state at the next chunk's start
  std::size_t closedAt = noCut; // the next chunk's first cut, where closeAhead found it
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
