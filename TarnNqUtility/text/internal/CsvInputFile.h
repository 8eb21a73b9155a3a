#pragma once

// A file that a CSV call reads at offsets, from any number of threads at once, with errors that name the call and
// the path. Internal: not installed.

#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/text/internal/CsvPath.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <system_error>

namespace Tarnwick::Vistrelle::Foundation::detail {

// An open file, read at offsets; `call` (a static string such as "NQCSVTable::readFile") and the path are named
// in every error.
class InputFile {
public:
  InputFile(const std::string& path_, const char* call_) : path(path_), call(call_) {
    std::error_code error;
    requireWholePath(path, call);
    handle = detail::openFileForReading(path.c_str(), error);
    if (handle == detail::noFile) {
      throw std::system_error(error, std::string(call) + ": cannot open " + path);
    }
    std::uint64_t bytes = 0;
    if (!detail::getFileSize(handle, bytes, error)) {
      detail::closeFile(handle);
      throw std::system_error(error, std::string(call) + ": cannot read " + path);
    }
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
      detail::closeFile(handle);
      throw std::bad_alloc();
    }
    size = static_cast<std::size_t>(bytes);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { detail::closeFile(handle); }

  // Reads [offset, offset + length) into `into`; a file that ends before that throws.
  void read(std::size_t offset, char* into, std::size_t length) const {
    std::error_code error;
    const std::size_t got = detail::readFileAt(handle, offset, into, length, error);
    if (error) {
      throw std::system_error(error, std::string(call) + ": cannot read " + path);
    }
    if (got != length) {
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              std::string(call) + ": " + path + " became shorter while it was read");
    }
  }

  const std::string& path;
  const char* const call;
  std::size_t size = 0;

private:
  detail::FileHandle handle = detail::noFile;
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
