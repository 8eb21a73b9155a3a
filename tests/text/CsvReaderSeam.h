#pragma once

// NQCSVReader's block size set for one test, through its testing seam (programs that link the library's internal
// copy only).

#include <TarnNqUtility/text/internal/CsvReaderBlock.h>

#include <cstddef>

namespace csvtest {

// Sets the reader's block size for the life of the object; the default comes back at its end.
class ReaderBlock {
public:
  explicit ReaderBlock(std::size_t bytes) {
    Tarnwick::Vistrelle::Foundation::detail::setCsvReaderBlockForTesting(bytes);
  }
  ReaderBlock(const ReaderBlock&) = delete;
  ReaderBlock& operator=(const ReaderBlock&) = delete;
  ~ReaderBlock() { Tarnwick::Vistrelle::Foundation::detail::setCsvReaderBlockForTesting(0); }
};

} // namespace csvtest
