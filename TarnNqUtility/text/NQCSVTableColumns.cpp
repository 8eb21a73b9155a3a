// One column of an NQCSVTable converted to numbers, rows split into blocks converted on all threads of the calling
// arena. Each block counts its valid entries and notes its first invalid one; the blocks' notes are then added up
// in order, so the result is that of one pass over the rows whatever the threads did.

#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <algorithm>
#include <stdexcept>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// The fewest rows worth a block of their own: converting a field costs tens of nanoseconds, a task a few
// microseconds. Tests force it down with the parallel threshold (a quarter of a thousandth of it, at least 1).
std::size_t rowsPerBlock() noexcept {
  return std::max<std::size_t>(1, detail::csvParallelThreshold(detail::CsvForm::Compact) >> 8);
}

} // namespace

template <typename T, typename Read>
NQCSVColumn<T> NQCSVTable::readColumn(std::size_t column, std::size_t firstRow, const Read& read) const {
  NQCSVColumn<T> result;
  const std::size_t rows = getRowCount() > firstRow ? getRowCount() - firstRow : 0;
  if (rows == 0) {
    return result;
  }
  result.values.resize(rows);
  result.valid.resize(rows);
  const std::size_t threads = detail::csvConcurrency();
  const std::size_t blocks = std::clamp<std::size_t>(rows / rowsPerBlock(), 1, threads < 2 ? 1 : 4 * threads);
  std::vector<std::size_t> validIn(blocks, 0);
  std::vector<std::size_t> firstInvalidIn(blocks, rows); // rows: none in the block
  T* const values = result.values.data();
  unsigned char* const valid = result.valid.data();
  const auto convert = [&](std::size_t block, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    std::size_t firstInvalid = rows;
    for (std::size_t i = from; i != to; ++i) {
      const std::size_t row = firstRow + i;
      T value = 0;
      const bool ok = column < getFieldCount(row) && read(getField(row, column), value);
      values[i] = ok ? value : T(0);
      valid[i] = ok ? 1 : 0;
      count += ok ? 1 : 0;
      if (!ok && firstInvalid == rows) {
        firstInvalid = i;
      }
    }
    validIn[block] = count;
    firstInvalidIn[block] = firstInvalid;
  };
  if (blocks == 1) {
    convert(0, 0, rows);
  } else {
    detail::forEachBlock(rows, blocks, convert);
  }
  for (std::size_t b = 0; b != blocks; ++b) {
    result.validCount += validIn[b];
    if (!result.firstInvalidRow && firstInvalidIn[b] != rows) {
      result.firstInvalidRow = firstRow + firstInvalidIn[b];
    }
  }
  return result;
}

NQCSVColumn<double> NQCSVTable::readDoubleColumn(std::size_t column, std::size_t firstRow,
                                                 char decimalSeparator) const {
  if (decimalSeparator == '.') {
    return readColumn<double>(column, firstRow, [](std::string_view field, double& value) {
      return NQCSVImportHelper::readDouble(field, value);
    });
  }
  if (decimalSeparator == ',') {
    return readColumn<double>(column, firstRow, [](std::string_view field, double& value) {
      return NQCSVImportHelper::readDouble(field, value, ',');
    });
  }
  throw std::invalid_argument("NQCSVTable::readDoubleColumn: the decimal separator is '.' or ','");
}

NQCSVColumn<long long> NQCSVTable::readIntegerColumn(std::size_t column, std::size_t firstRow) const {
  return readColumn<long long>(column, firstRow, [](std::string_view field, long long& value) {
    return NQCSVImportHelper::readInteger(field, value);
  });
}

} // namespace Tarnwick::Vistrelle::Foundation
