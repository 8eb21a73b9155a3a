#include <TarnNqUtility/text/NQCSVReader.h>

#include <TarnNqUtility/platform/Files.h>

#include <TarnNqUtility/text/internal/CsvBatches.h>
#include <TarnNqUtility/text/internal/CsvHeader.h>
#include <TarnNqUtility/text/internal/CsvPath.h>
#include <TarnNqUtility/text/internal/CsvReaderBlock.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <system_error>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

constexpr std::size_t defaultBlock = std::size_t{1} << 20; // what one read asks for, and the window's first size
std::atomic<std::size_t> blockOverride{0};

// Where the bytes come from.
class Source {
public:
  virtual ~Source() = default;
  // Reads up to `size` bytes into `into`; returns how many, 0 at the end. Throws std::system_error on failure.
  virtual std::size_t read(char* into, std::size_t size) = 0;
  // As read(), for a request of many blocks at once (a batch's bytes): a source that can read at offsets reads
  // them in parallel pieces on the calling arena's threads. Fewer than `size` only at the end.
  virtual std::size_t readMany(char* into, std::size_t size) { return read(into, size); }
  // After read() returned 0: whether the input ended before the size it was known to have.
  virtual bool endedEarly() const noexcept { return false; }
  // Throws the error for an input that endedEarly().
  [[noreturn]] virtual void throwEndedEarly() const { std::terminate(); }
};

// A file opened by path, of the size it had when it was opened.
class PathSource : public Source {
public:
  std::uint64_t getSize() const noexcept { return size; }

  // A file that ends before the size it had when it was opened was cut while it was read (or is being
  // rewritten in place): what it still holds is not the text that was asked for.
  bool endedEarly() const noexcept override { return delivered < size; }
  [[noreturn]] void throwEndedEarly() const override {
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "NQCSVReader: " + path + " ended after " + std::to_string(delivered) + " of its " +
                                std::to_string(size) + " bytes: it shrank while it was read");
  }

protected:
  explicit PathSource(const std::string& path_) : path(path_) {}
  [[noreturn]] void throwCannot(const char* what, std::error_code error) const {
    throw std::system_error(error ? error : std::make_error_code(std::errc::io_error),
                            std::string("NQCSVReader: cannot ") + what + " " + path);
  }

  std::string path;
  std::uint64_t size = 0;      // when it was opened; 0 when unknown
  std::uint64_t delivered = 0; // bytes read so far
};

// Anything but a regular file (a pipe, a device): read in order through the C library.
class StreamFileSource final : public PathSource {
public:
  explicit StreamFileSource(const std::string& path_) : PathSource(path_), file(std::fopen(path_.c_str(), "rb")) {
    if (file == nullptr) {
      throwCannot("open", std::error_code(errno, std::generic_category()));
    }
    std::setvbuf(file, nullptr, _IONBF, 0); // the reader's window is the buffer: each read goes to the file
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    size = error ? 0 : static_cast<std::uint64_t>(bytes);
  }
  StreamFileSource(const StreamFileSource&) = delete;
  StreamFileSource& operator=(const StreamFileSource&) = delete;
  ~StreamFileSource() override { std::fclose(file); }

  std::size_t read(char* into, std::size_t wanted) override {
    errno = 0;
    const std::size_t got = std::fread(into, 1, wanted, file);
    if (got < wanted && std::ferror(file) != 0) {
      throwCannot("read", std::error_code(errno, std::generic_category()));
    }
    delivered += got;
    return got;
  }

private:
  std::FILE* file;
};

// A regular file: read at offsets through the platform layer, so that many blocks can be read at once.
class RegularFileSource final : public PathSource {
public:
  explicit RegularFileSource(const std::string& path_) : PathSource(path_) {
    std::error_code error;
    handle = detail::openFileForReading(path.c_str(), error);
    if (handle == detail::noFile) {
      throwCannot("open", error);
    }
    std::uint64_t bytes = 0;
    size = detail::getFileSize(handle, bytes, error) ? bytes : 0;
  }
  RegularFileSource(const RegularFileSource&) = delete;
  RegularFileSource& operator=(const RegularFileSource&) = delete;
  ~RegularFileSource() override { detail::closeFile(handle); }

  std::size_t read(char* into, std::size_t wanted) override {
    std::error_code error;
    const std::size_t got = detail::readFileAt(handle, delivered, into, wanted, error);
    if (error) {
      throwCannot("read", error);
    }
    delivered += got;
    return got;
  }

  // Blocks of the reader's block size, each read at its offset by a thread of the arena; what they read counts
  // up to the first one that came short (the file's end).
  std::size_t readMany(char* into, std::size_t wanted) override {
    const std::size_t block = detail::csvReaderBlock();
    const std::size_t blocks = wanted / block + (wanted % block != 0 ? 1 : 0);
    if (blocks < 2) {
      return read(into, wanted);
    }
    std::vector<std::size_t> got(blocks, 0);
    std::vector<std::error_code> errors(blocks);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
      const std::size_t at = k * block;
      got[k] = detail::readFileAt(handle, delivered + at, into + at, std::min(block, wanted - at), errors[k]);
    });
    std::size_t total = 0;
    for (std::size_t k = 0; k != blocks; ++k) {
      if (errors[k]) {
        throwCannot("read", errors[k]);
      }
      total += got[k];
      if (got[k] != std::min(block, wanted - k * block)) {
        break;
      }
    }
    delivered += total;
    return total;
  }

private:
  detail::FileHandle handle = detail::noFile;
};

// The source for a path: a regular file is read at offsets, anything else in order.
std::unique_ptr<PathSource> openPath(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    return std::make_unique<RegularFileSource>(path);
  }
  return std::make_unique<StreamFileSource>(path);
}

class StreamSource final : public Source {
public:
  explicit StreamSource(std::istream& stream_) : stream(stream_) {}

  std::size_t read(char* into, std::size_t size) override {
    if (stream.eof()) {
      return 0;
    }
    stream.read(into, static_cast<std::streamsize>(size));
    if (stream.bad()) {
      throw std::system_error(std::make_error_code(std::errc::io_error), "NQCSVReader: cannot read the stream");
    }
    return static_cast<std::size_t>(stream.gcount());
  }

private:
  std::istream& stream;
};

// The bytes left in a stream from its current position, or 0 when it cannot tell.
std::uint64_t remainingBytes(std::istream& stream) {
  const std::istream::pos_type here = stream.tellg();
  if (here == std::istream::pos_type(-1)) {
    stream.clear(stream.rdstate() & ~std::ios::failbit);
    return 0;
  }
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  stream.seekg(here);
  if (end == std::istream::pos_type(-1) || !stream) {
    stream.clear(stream.rdstate() & ~std::ios::failbit);
    stream.seekg(here);
    return 0;
  }
  return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

} // namespace

std::size_t detail::csvReaderBlock() noexcept {
  const std::size_t set = blockOverride.load(std::memory_order_relaxed);
  return set != 0 ? set : defaultBlock;
}

void detail::setCsvReaderBlockForTesting(std::size_t bytes) noexcept {
  blockOverride.store(bytes, std::memory_order_relaxed);
}

class NQCSVReader::Impl {
public:
  Impl(std::unique_ptr<Source> source_, std::uint64_t total_, const NQCSVDialect& dialect_)
      : source(std::move(source_)), dialect(dialect_), total(total_), blockSize(detail::csvReaderBlock()),
        window(new char[blockSize]), capacity(blockSize) {
    fill();
  }

  bool next(std::vector<std::string_view>& out);
  bool nextBatch(NQCSVTable& batch, std::size_t bytes);

  std::uint64_t line = 0;                  // where the last record handed out starts
  std::uint64_t nextLine = 1;              // where the next one starts
  std::uint64_t consumed = 0;              // bytes of the input before window[0]
  std::uint64_t bytesRead = 0;             // through the last record handed out
  std::vector<std::string_view> wideViews; // nextWide's fields before decoding
  std::vector<std::string> header;         // the record readHeader() read
  std::uint64_t getTotal() const noexcept { return total; }

  // The scanner's sink: one record's fields, each a view into the window unless its text came in several
  // stretches (doubled quotes), which are then gathered in `spill`.
  void append(const char* from, const char* to) {
    if (!open) {
      open = true;
      runBegin = from;
      runEnd = to;
    } else if (from == runEnd && !spilled) {
      runEnd = to;
    } else {
      if (!spilled) {
        spillStart = spill.size();
        spill.append(runBegin, runEnd);
        spilled = true;
      }
      spill.append(from, to);
    }
  }
  void clearField() {
    if (spilled) {
      spill.resize(spillStart);
    }
    open = spilled = false;
    quotedRecord = true;
  }
  void endField() {
    if (spilled) {
      fields.push_back(Field{nullptr, spillStart, spill.size() - spillStart});
    } else if (open) {
      fields.push_back(Field{runBegin, 0, static_cast<std::size_t>(runEnd - runBegin)});
    } else {
      fields.push_back(Field{nullptr, spill.size(), 0});
    }
    open = spilled = false;
  }
  bool endRow() {
    rowDone = true;
    return false; // one record a call
  }

private:
  struct Field {
    const char* in; // the text in the window, or nullptr when it lies in `spill` at `offset`
    std::size_t offset;
    std::size_t length;
  };

  void fill();
  void settleMark();
  // For batches (CsvBatches.h): the unread bytes of the window first, then the source's; 0 at the end.
  std::size_t takeInput(char* into, std::size_t size);
  // Back from batches to records: the batches' unread bytes become the next ones, before the window's.
  void resumeRecords();
  void startRecord() {
    fields.clear();
    spill.clear();
    open = spilled = quotedRecord = rowDone = false;
  }
  [[noreturn]] void refuse(const char* recordStart, const detail::Outcome<char>& outcome) {
    std::size_t lineAt = 0;
    std::size_t column = 0;
    detail::locate(recordStart, outcome.at, dialect, static_cast<std::size_t>(nextLine), lineAt, column);
    throw NQCSVError(outcome.reason, lineAt, column);
  }

  std::unique_ptr<Source> source;
  NQCSVDialect dialect;
  std::uint64_t total;
  std::size_t blockSize;
  std::unique_ptr<char[]> window;
  std::size_t capacity;
  std::size_t begin = 0; // the unread bytes are window[begin, end)
  std::size_t end = 0;
  bool atEnd = false;       // the source has nothing more
  bool cut = false;         // the source ended before its known size
  bool markChecked = false; // the byte-order mark question is settled

  std::vector<Field> fields;
  std::string spill;
  std::size_t spillStart = 0;
  const char* runBegin = nullptr;
  const char* runEnd = nullptr;
  bool open = false;
  bool spilled = false;
  bool quotedRecord = false;
  bool rowDone = false;

  std::unique_ptr<detail::BatchAhead> batches; // last: its helper thread reads the members above
};

void NQCSVReader::Impl::fill() {
  if (cut) {
    source->throwEndedEarly(); // every whole record before the cut has been handed out
  }
  // Keep the unread bytes, moved to the front. When they fill the whole window (one record longer than it), the
  // window grows by a quarter, so a long record is scanned a bounded number of times over while the window stays
  // close to its size.
  if (begin != 0) {
    std::memmove(window.get(), window.get() + begin, end - begin);
    consumed += begin;
    end -= begin;
    begin = 0;
  }
  if (end == capacity && !atEnd) {
    const std::size_t larger = capacity + std::max(capacity / 4, blockSize);
    std::unique_ptr<char[]> grown(new char[larger]);
    std::memcpy(grown.get(), window.get(), end);
    window = std::move(grown);
    capacity = larger;
  }
  while (end != capacity && !atEnd) {
    const std::size_t got = source->read(window.get() + end, std::min(capacity - end, blockSize));
    end += got;
    if (got == 0) {
      // An input cut short is not at its end: the record it cuts must not be taken for a whole one, so it is
      // scanned as if more were to come and the next fill reports the cut.
      cut = source->endedEarly();
      atEnd = !cut;
      break;
    }
  }
}

void NQCSVReader::Impl::settleMark() {
  if (!markChecked) {
    while (end - begin < 3 && !atEnd) {
      fill();
    }
    if (dialect.skipByteOrderMark) {
      begin += detail::byteOrderMarkLength(window.get() + begin, window.get() + end);
    }
    markChecked = true;
  }
}

std::size_t NQCSVReader::Impl::takeInput(char* into, std::size_t size) {
  if (begin != end) {
    const std::size_t n = std::min(size, end - begin);
    std::memcpy(into, window.get() + begin, n);
    begin += n;
    return n;
  }
  if (atEnd) {
    return 0;
  }
  const std::size_t got = source->readMany(into, size);
  if (got == 0 && (cut || source->endedEarly())) {
    source->throwEndedEarly(); // the batch the cut runs through fails whole
  }
  atEnd = got == 0;
  return got;
}

void NQCSVReader::Impl::resumeRecords() {
  const std::string unused = batches->takeUnused();
  batches.reset();
  const std::size_t size = unused.size() + (end - begin);
  const std::size_t larger = std::max(size, blockSize);
  std::unique_ptr<char[]> joined(new char[larger]);
  std::memcpy(joined.get(), unused.data(), unused.size());
  std::memcpy(joined.get() + unused.size(), window.get() + begin, end - begin);
  window = std::move(joined);
  capacity = larger;
  begin = 0;
  end = size;
  consumed = bytesRead; // every byte before the window was handed out
}

bool NQCSVReader::Impl::nextBatch(NQCSVTable& batch, std::size_t bytes) {
  if (!batches) {
    settleMark();
    bytesRead = consumed + begin;
    NQCSVDialect marked = dialect;
    marked.skipByteOrderMark = false; // settled
    batches = std::make_unique<detail::BatchAhead>(
        [this](char* into, std::size_t size) { return takeInput(into, size); }, marked);
  }
  detail::BatchAhead::Handed handed;
  bool got = false;
  try {
    got = batches->next(batch, bytes, nextLine, handed);
  } catch (...) {
    nextLine += handed.lineBreaks; // batches of comment lines alone passed before the one that failed
    bytesRead += handed.bytes;
    throw;
  }
  if (got) {
    line = nextLine;
  }
  nextLine += handed.lineBreaks; // also for comment lines at the end, which no batch holds
  bytesRead += handed.bytes;
  return got;
}

bool NQCSVReader::Impl::next(std::vector<std::string_view>& out) {
  out.clear();
  if (batches) {
    resumeRecords();
  }
  settleMark();
  for (;;) {
    if (begin == end) {
      if (atEnd) {
        return false;
      }
      fill();
      continue;
    }
    startRecord();
    const char* const recordStart = window.get() + begin;
    const char* const windowEnd = window.get() + end;
    const detail::Outcome<char> outcome = detail::scanRecords(recordStart, windowEnd, atEnd, dialect, *this);
    if (outcome.stop == detail::Stop::NeedMore) {
      fill();
      continue;
    }
    const char* const stop = outcome.stop == detail::Stop::Refused ? outcome.at
                             : outcome.stop == detail::Stop::End   ? windowEnd
                                                                   : outcome.at;
    if (dialect.strict) {
      const char* const invalid = detail::findInvalidUtf8(recordStart, stop);
      if (invalid != stop) {
        refuse(recordStart, detail::Outcome<char>{detail::Stop::Refused, invalid, NQCSVError::Reason::InvalidUtf8});
      }
    }
    if (outcome.stop == detail::Stop::Refused) {
      refuse(recordStart, outcome);
    }
    begin = static_cast<std::size_t>(stop - window.get());
    if (!rowDone) {
      return false; // the end of the text, with no record left in it
    }
    // Comment lines skipped before the record count as lines of their own.
    line = nextLine + outcome.commentLines;
    nextLine += quotedRecord ? detail::countLineBreaks(recordStart, stop, dialect)
                             : outcome.commentLines + (outcome.stop == detail::Stop::RowLimit ? 1 : 0);
    bytesRead = consumed + begin;
    out.reserve(fields.size());
    for (const Field& field : fields) {
      out.emplace_back(field.in != nullptr ? field.in : spill.data() + field.offset, field.length);
    }
    return true;
  }
}

NQCSVReader::NQCSVReader(const std::string& path, const NQCSVDialect& dialect) {
  detail::requireWholePath(path, "NQCSVReader");
  dialect.validate();
  std::unique_ptr<PathSource> source = openPath(path);
  const std::uint64_t size = source->getSize();
  impl = std::make_unique<Impl>(std::move(source), size, dialect);
}

NQCSVReader::NQCSVReader(std::istream& stream, const NQCSVDialect& dialect) {
  dialect.validate();
  const std::uint64_t total = remainingBytes(stream);
  impl = std::make_unique<Impl>(std::make_unique<StreamSource>(stream), total, dialect);
}

NQCSVReader::NQCSVReader(NQCSVReader&& other) noexcept = default;
NQCSVReader& NQCSVReader::operator=(NQCSVReader&& other) noexcept = default;
NQCSVReader::~NQCSVReader() = default;

bool NQCSVReader::next(std::vector<std::string_view>& fields) { return impl->next(fields); }

bool NQCSVReader::nextBatch(NQCSVTable& batch, std::size_t bytes) { return impl->nextBatch(batch, bytes); }

bool NQCSVReader::nextWide(NQCSVParser::Row& row) {
  row.clear();
  if (!impl->next(impl->wideViews)) {
    return false;
  }
  row.reserve(impl->wideViews.size());
  for (const std::string_view field : impl->wideViews) {
    std::wstring& wide = row.emplace_back();
    detail::appendUtf8Decoded(wide, field.data(), field.data() + field.size());
  }
  return true;
}

bool NQCSVReader::readHeader() {
  std::vector<std::string_view> fields;
  const bool read = impl->next(fields);
  impl->header.assign(fields.begin(), fields.end());
  return read;
}

const std::vector<std::string>& NQCSVReader::getHeader() const noexcept { return impl->header; }

std::optional<std::size_t> NQCSVReader::getColumnIndex(std::string_view name) const {
  return detail::findColumn(impl->header, name);
}

std::uint64_t NQCSVReader::getLine() const noexcept { return impl->line; }
std::uint64_t NQCSVReader::getBytesRead() const noexcept { return impl->bytesRead; }
std::uint64_t NQCSVReader::getTotalBytes() const noexcept { return impl->getTotal(); }

} // namespace Tarnwick::Vistrelle::Foundation
