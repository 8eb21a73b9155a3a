#pragma once

/// @file
/// NQCSVColumn: one column of an NQCSVTable converted to numbers.
/// @ingroup text

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

class NQCSVTable;

/// NQCSVColumn: the numbers of one column of a table, one entry per row, with whether each row held one.
///
/// NQCSVTable::readDoubleColumn and NQCSVTable::readIntegerColumn make it (`T` is double or long long). Entry i
/// stands for table row `firstRow + i` of the call that made it. `getValue(i)` is the number read from that row's
/// field, `isValid(i)` whether there was one: a row too short for the column, an empty field and a field that is
/// not a number are not valid, and their value is 0. `getValues()` holds every entry's value, in row order, as one
/// contiguous array, so a sum over it needs no test per row when getValidCount() equals getRowCount() (the 0 of an
/// entry that is not valid adds nothing). `getFirstInvalidRow()` is the table row number of the first entry that
/// is not valid, none when all are.
///
/// Ownership: a value type that owns its arrays; copies are independent, a move leaves the source empty.
///
/// Threading: immutable once made; any number of threads may read one column at once.
///
/// Errors: getValue and isValid do not check their argument (an entry past getRowCount() is undefined
/// behaviour); nothing else throws.
template <typename T>
class NQCSVColumn {
public:
  /// A column of no rows.
  NQCSVColumn() = default;

  /// The number of entries: the table's rows from the first one asked for on.
  [[nodiscard]] std::size_t getRowCount() const noexcept { return values.size(); }
  /// Entry `i`'s number; 0 where it is not valid (not checked).
  [[nodiscard]] T getValue(std::size_t i) const { return values[i]; }
  /// Whether entry `i`'s field held a number (not checked).
  [[nodiscard]] bool isValid(std::size_t i) const { return valid[i] != 0; }
  /// Every entry's value, 0 where not valid, contiguous and in row order.
  [[nodiscard]] const std::vector<T>& getValues() const& noexcept { return values; }
  /// The same, moved out of a column about to end, so that `for (T v : table.readDoubleColumn(c).getValues())`
  /// iterates over values that live as long as the loop.
  [[nodiscard]] std::vector<T> getValues() && noexcept { return std::move(values); }
  /// The number of valid entries.
  [[nodiscard]] std::size_t getValidCount() const noexcept { return validCount; }
  /// The table row number of the first entry that is not valid; none when every entry is valid.
  [[nodiscard]] std::optional<std::size_t> getFirstInvalidRow() const noexcept { return firstInvalidRow; }

private:
  friend class NQCSVTable;

  std::vector<T> values;
  std::vector<unsigned char> valid; // 1 where the entry holds a number
  std::size_t validCount = 0;
  std::optional<std::size_t> firstInvalidRow;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
