#include <TarnNqUtility/text/NQCSVWriter.h>

#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/text/internal/CsvComposer.h>
#include <TarnNqUtility/text/internal/CsvPath.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// Where the bytes go.
class Sink {
public:
  virtual ~Sink() = default;
  // Hands over all `size` bytes; throws std::system_error when it cannot.
  virtual void put(const char* data, std::size_t size) = 0;
  // Makes what was handed over final (the target replaced, the stream flushed); throws std::system_error.
  virtual void finish() = 0;
  // Gives up: nothing more reaches the target. Never throws.
  virtual void abandon() noexcept = 0;
};

// A name for the temporary beside `path`: the same directory, `.<name>.<16 hex digits>.tmp`.
std::string temporaryBeside(const std::string& path, std::uint64_t salt) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t mix = salt ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL) ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9ULL;
  mix ^= mix >> 29;
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".";
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name.push_back(digits[(mix >> shift) & 15]);
  }
  return name + ".tmp";
}

class FileSink final : public Sink {
public:
  explicit FileSink(const std::string& path_) : path(path_) {
    std::error_code error;
    for (int attempt = 0; attempt != 64; ++attempt) {
      temporary = temporaryBeside(path, reinterpret_cast<std::uintptr_t>(this) + static_cast<unsigned>(attempt));
      error = detail::createNewFile(temporary.c_str(), file);
      if (error != std::errc::file_exists) {
        break;
      }
    }
    if (error) {
      throw std::system_error(error, "NQCSVWriter: cannot create a temporary file beside " + path);
    }
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override { abandon(); }

  void put(const char* data, std::size_t size) override {
    fail(detail::writeToFile(file, data, size), "cannot write ");
  }

  void finish() override {
    fail(detail::syncFile(file), "cannot write ");
    fail(detail::closeFile(file), "cannot write ");
    fail(detail::replaceFile(temporary.c_str(), path.c_str()), "cannot rename the temporary file over ");
    temporary.clear(); // it is the target now
    // The new file is complete under its name; a failed directory sync only leaves the rename less durable.
    fail(detail::syncDirectoryOf(path.c_str()), "cannot sync the directory of ");
  }

  void abandon() noexcept override {
    if (file.value != detail::OutputFile::none) {
      (void)detail::closeFile(file);
    }
    if (!temporary.empty()) {
      (void)detail::removeFile(temporary.c_str());
      temporary.clear();
    }
  }

private:
  void fail(std::error_code error, const char* what) {
    if (error) {
      abandon();
      throw std::system_error(error, std::string("NQCSVWriter: ") + what + path);
    }
  }

  std::string path;
  std::string temporary; // empty once renamed or removed
  detail::OutputFile file;
};

class StreamSink final : public Sink {
public:
  explicit StreamSink(std::ostream& stream_) : stream(stream_) {}

  void put(const char* data, std::size_t size) override {
    stream.write(data, static_cast<std::streamsize>(size));
    check();
  }
  void finish() override {
    stream.flush();
    check();
  }
  void abandon() noexcept override {}

private:
  void check() {
    if (!stream) {
      throw std::system_error(std::make_error_code(std::errc::io_error), "NQCSVWriter: cannot write the stream");
    }
  }
  std::ostream& stream;
};

// One record as the row writer's source of rows: the record stands at row 1 behind a row standing for the text
// written before it, or at row 0 when it is the text's first, and a row stands after it for the records to come.
// So the row writer gives it exactly the form it has inside a composed text, its line break included.
template <class Fields>
class OneRecord {
public:
  OneRecord(const Fields& fields_, bool first) : fields(fields_), at(first ? 0 : 1) {}
  std::size_t rowCount() const { return at + 2; }
  std::size_t fieldCount(std::size_t r) const { return r == at ? fields.size() : 1; }
  std::string_view field(std::size_t r, std::size_t f) const { return r == at ? std::string_view(fields[f]) : ""; }
  std::size_t row() const { return at; }

private:
  const Fields& fields;
  std::size_t at;
};

// The fields of an initializer list, indexable.
struct FieldList {
  const std::string_view* first;
  std::size_t count;
  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t f) const { return first[f]; }
};

} // namespace

class NQCSVWriter::Impl {
public:
  Impl(std::unique_ptr<Sink> sink_, const NQCSVDialect& dialect_)
      : sink(std::move(sink_)), dialect(dialect_), buffer(new char[bufferSize]) {}

  template <class Fields>
  void write(const Fields& fields) {
    usable();
    if (fields.size() == 0) {
      return; // a record of no fields cannot be written: not even a line break
    }
    const OneRecord<Fields> record(fields, first);
    const detail::RowWriter<char, OneRecord<Fields>> rows(record, dialect);
    Out out{*this};
    guarded([&] { rows.write(record.row(), out); });
    first = false;
  }

  void close() {
    if (closed) {
      return;
    }
    usable();
    guarded([&] {
      flush();
      sink->finish();
    });
    closed = true;
  }

  void abandon() noexcept {
    if (!closed) {
      sink->abandon();
    }
  }

  std::uint64_t written = 0; // bytes the sink took

private:
  // The row writer's output: the buffer, handed to the sink whenever it is full.
  struct Out {
    Impl& impl;
    void put(char c) {
      if (impl.held == bufferSize) {
        impl.flush();
      }
      impl.buffer[impl.held++] = c;
    }
    void append(const char* from, std::size_t count) {
      while (count != 0) {
        if (impl.held == bufferSize) {
          impl.flush();
        }
        const std::size_t part = std::min(count, bufferSize - impl.held);
        std::memcpy(impl.buffer.get() + impl.held, from, part);
        impl.held += part;
        from += part;
        count -= part;
      }
    }
  };

  void flush() {
    if (held != 0) {
      sink->put(buffer.get(), held);
      written += held;
      held = 0;
    }
  }

  // Runs `step`; an error from the sink breaks the writer for good.
  template <class Step>
  void guarded(Step step) {
    try {
      step();
    } catch (const std::system_error& e) {
      sink->abandon();
      failure = std::make_unique<std::system_error>(e);
      throw;
    }
  }

  void usable() const {
    if (failure != nullptr) {
      throw *failure;
    }
    if (closed) {
      throw std::logic_error("NQCSVWriter: write after close");
    }
  }

  std::unique_ptr<Sink> sink;
  NQCSVDialect dialect;
  std::unique_ptr<char[]> buffer;
  std::size_t held = 0;
  bool first = true; // no record with fields written yet
  bool closed = false;
  std::unique_ptr<std::system_error> failure; // the error that broke the writer
};

NQCSVWriter::NQCSVWriter(const std::string& path, const NQCSVDialect& dialect) {
  dialect.validate();
  detail::requireWholePath(path, "NQCSVWriter");
  impl = std::make_unique<Impl>(std::make_unique<FileSink>(path), dialect);
}

NQCSVWriter::NQCSVWriter(std::ostream& stream, const NQCSVDialect& dialect) {
  dialect.validate();
  impl = std::make_unique<Impl>(std::make_unique<StreamSink>(stream), dialect);
}

NQCSVWriter::NQCSVWriter(NQCSVWriter&& other) noexcept = default;

NQCSVWriter& NQCSVWriter::operator=(NQCSVWriter&& other) noexcept {
  if (this != &other) {
    if (impl != nullptr) {
      impl->abandon();
    }
    impl = std::move(other.impl);
  }
  return *this;
}

NQCSVWriter::~NQCSVWriter() {
  if (impl != nullptr) {
    impl->abandon();
  }
}

void NQCSVWriter::write(const std::vector<std::string_view>& fields) { impl->write(fields); }

void NQCSVWriter::write(std::initializer_list<std::string_view> fields) {
  impl->write(FieldList{fields.begin(), fields.size()});
}

void NQCSVWriter::write(const NQCSVTable::Row& row) { impl->write(row); }

void NQCSVWriter::close() { impl->close(); }

std::uint64_t NQCSVWriter::getBytesWritten() const noexcept { return impl->written; }

} // namespace Tarnwick::Vistrelle::Foundation
