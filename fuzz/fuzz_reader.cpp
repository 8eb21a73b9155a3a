// The reader, fed its input in pieces of a few bytes, hands out exactly the rows of NQCSVTable::parse over the
// whole text, and refuses exactly what it refuses, with the same message (reason, line and column).
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvReaderBlock.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte chooses the dialect and the size of the reader's reads (1 to 32 bytes).
  const NQCSVDialect dialect{(data[0] & 1) != 0 ? NQCSVDialect::LineBreak::CrLfAsOne
                                                : NQCSVDialect::LineBreak::EachCrAndLf,
                             (data[0] & 2) != 0, (data[0] & 4) != 0};
  detail::setCsvReaderBlockForTesting(1 + (data[0] >> 3));
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string expectedError;
  NQCSVTable table;
  try {
    table = NQCSVTable::parse(text, dialect);
  } catch (const NQCSVError& e) {
    expectedError = e.what();
  }
  std::istringstream stream(text);
  NQCSVReader reader(stream, dialect);
  std::vector<std::string_view> fields;
  std::size_t row = 0;
  try {
    while (reader.next(fields)) {
      if (!expectedError.empty()) {
        continue; // the rows before the refusal are handed out; the whole-text parse gave none to compare
      }
      if (row >= table.getRowCount() || fields.size() != table.getFieldCount(row)) {
        __builtin_trap();
      }
      for (std::size_t f = 0; f != fields.size(); ++f) {
        if (fields[f] != table.getField(row, f)) {
          __builtin_trap();
        }
      }
      ++row;
    }
    if (!expectedError.empty() || row != table.getRowCount() || reader.getBytesRead() > text.size()) {
      __builtin_trap();
    }
  } catch (const NQCSVError& e) {
    if (expectedError != e.what()) {
      __builtin_trap();
    }
  }
  detail::setCsvReaderBlockForTesting(0);
  return 0;
}
