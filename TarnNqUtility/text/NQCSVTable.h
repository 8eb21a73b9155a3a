#pragma once

/// @file
/// NQCSVTable: UTF-8 CSV in one buffer of unquoted text and a flat index.
/// @ingroup text

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/text/NQCSVColumn.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

namespace detail {
class TableBuilder;
}

/// NQCSVTable: a compact, read-only table of UTF-8 CSV text, for data too large for a table of wide strings.
///
/// `parse` reads UTF-8 text under a dialect by the same rules as NQCSVParser::parse reads wide text, and keeps the
/// fields' text, with the quoting removed, in one buffer and the field boundaries in a flat index: about 2.5 bytes a
/// field and 4 a row beside the text, so the whole table takes at most the input's size plus that (on typical data
/// well under 1.3 bytes per input byte). Fields come out as std::string_view into that buffer. The bytes are not
/// decoded: a lenient reading keeps bytes that are not UTF-8 as they are (toWide() turns them into U+FFFD), a strict
/// one refuses them with an NQCSVError at their line and column.
///
/// Rows are numbered from 0, as are the fields of a row; every row holds at least one field. `getColumnIndex`
/// looks a name up in row 0, for files whose first row is a header. `readDoubleColumn` and `readIntegerColumn`
/// convert one column to numbers (NQCSVColumn), with exactly NQCSVImportHelper::readDouble's and readInteger's
/// rules for each field, on all threads of the calling oneTBB task arena. For a file whose numbers are all that is
/// wanted, `readFileDoubleColumns` and `readFileIntegerColumns` give the same columns straight from the file, without
/// the table's text and index in between. Iteration: `for (auto row : table)` gives one Row view per row, and
/// `for (std::string_view field : row)` its fields.
///
/// Ownership: the table owns its buffer and index; it is movable and copyable (a copy is independent). A
/// std::string_view, Row or iterator it hands out stays valid while the table lives and is not moved from or
/// assigned to. The readFile*Column(s) calls return columns that own their numbers and keep nothing of the file.
///
/// Threading: immutable after parse, so any number of threads may read one table at once. parse of a large text
/// (from about 1 MiB), readFile and readFile*Column(s) of a large file and compose of a large table run on the
/// threads of the calling oneTBB task arena, with exactly the result of one pass, as NQCSVParser's do.
///
/// Errors: parse throws NQCSVError when a strict dialect refuses the text or a field is longer than the dialect's
/// maxFieldSize; parse and compose throw std::invalid_argument for a dialect whose separator or comment prefix
/// cannot work (NQCSVDialect::validate); parse throws std::length_error beyond 2^32 - 1 fields, std::bad_alloc
/// when memory runs out (nothing partial is returned). readDoubleColumn throws std::invalid_argument for a decimal
/// separator other than '.' and ','; a field that is not a number is an entry that is not valid, never an
/// exception. readFileDoubleColumns and readFileIntegerColumns throw what readFile throws for the file (the same
/// type, and for NQCSVError the same reason, line and column), std::invalid_argument for a bad dialect or decimal
/// separator before the file is opened, std::bad_alloc when memory runs out (nothing partial is returned).
/// getField and getFieldCount do not check their arguments (out-of-range numbers are undefined behaviour); at()
/// checks and throws std::out_of_range.
class TARNNQUTILITY_API NQCSVTable {
public:
  /// The fields of one row, as a view into the table.
  ///
  /// Ownership: borrows the table; valid while the table lives and is not moved from or assigned to.
  ///
  /// Threading: as the table: any number of threads may read it at once.
  ///
  /// Errors: none; nothing here allocates or throws, and field numbers are not checked.
  class Row {
  public:
    /// Walks the fields of a row in order.
    ///
    /// Ownership: borrows the table, as Row does.
    ///
    /// Threading: one iterator is used by one thread at a time; the table may be read by many.
    ///
    /// Errors: none; moving or reading past end() is undefined behaviour.
    class iterator {
    public:
      /// @name Forward-iterator traits
      ///@{
      using iterator_category = std::forward_iterator_tag; ///< a forward iterator
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::string_view*;
      using reference = std::string_view;
      ///@}

      /// An iterator that refers to no table; only assignable and comparable.
      iterator() = default;
      /// The field it stands at.
      std::string_view operator*() const noexcept { return table->fieldAt(index); }
      /// Moves to the next one.
      iterator& operator++() noexcept {
        ++index;
        return *this;
      }
      /// Moves to the next one and returns where it stood.
      iterator operator++(int) noexcept {
        iterator old = *this;
        ++index;
        return old;
      }
      /// Equal when they stand at the same place of the same table.
      friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.index == b.index; }
      /// Not equal when they stand at different places.
      friend bool operator!=(const iterator& a, const iterator& b) noexcept { return a.index != b.index; }

    private:
      friend class Row;
      iterator(const NQCSVTable* table_, std::size_t index_) : table(table_), index(index_) {}
      const NQCSVTable* table = nullptr;
      std::size_t index = 0;
    };

    /// The number of fields (at least 1).
    std::size_t size() const noexcept { return last - first; }
    /// Field `field` (0-based; not checked).
    std::string_view operator[](std::size_t field) const noexcept { return table->fieldAt(first + field); }
    /// The first field.
    iterator begin() const noexcept { return {table, first}; }
    /// Past the last field.
    iterator end() const noexcept { return {table, last}; }

  private:
    friend class NQCSVTable;
    Row(const NQCSVTable* table_, std::size_t first_, std::size_t last_) : table(table_), first(first_), last(last_) {}
    const NQCSVTable* table;
    std::size_t first;
    std::size_t last;
  };

  /// Walks the rows in order.
  ///
  /// Ownership: borrows the table; valid while the table lives and is not moved from or assigned to.
  ///
  /// Threading: one iterator is used by one thread at a time; the table may be read by many.
  ///
  /// Errors: none; moving or reading past end() is undefined behaviour.
  class iterator {
  public:
    /// @name Forward-iterator traits
    ///@{
    using iterator_category = std::forward_iterator_tag; ///< a forward iterator
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = const Row*;
    using reference = Row;
    ///@}

    /// An iterator that refers to no table; only assignable and comparable.
    iterator() = default;
    /// The row it stands at.
    Row operator*() const noexcept { return table->getRow(row); }
    /// Moves to the next one.
    iterator& operator++() noexcept {
      ++row;
      return *this;
    }
    /// Moves to the next one and returns where it stood.
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++row;
      return old;
    }
    /// Equal when they stand at the same row of the same table.
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.row == b.row; }
    /// Not equal when they stand at different rows.
    friend bool operator!=(const iterator& a, const iterator& b) noexcept { return a.row != b.row; }

  private:
    friend class NQCSVTable;
    iterator(const NQCSVTable* table_, std::size_t row_) : table(table_), row(row_) {}
    const NQCSVTable* table = nullptr;
    std::size_t row = 0;
  };

  /// A table of no rows.
  NQCSVTable();
  /// An independent copy of `other`'s text and index.
  NQCSVTable(const NQCSVTable& other);
  /// Takes over `other`'s buffer and index; `other` may then only be assigned to or destroyed.
  NQCSVTable(NQCSVTable&& other) noexcept;
  /// Replaces this table with an independent copy of `other`.
  NQCSVTable& operator=(const NQCSVTable& other);
  /// Replaces this table with `other`'s buffer and index; `other` may then only be assigned to or destroyed.
  NQCSVTable& operator=(NQCSVTable&& other) noexcept;
  ~NQCSVTable();

  /// Reads the UTF-8 text `utf8` under `dialect` (see NQCSVParser for the rules and NQCSVDialect for the choices).
  static NQCSVTable parse(std::string_view utf8, const NQCSVDialect& dialect = {});

  /// The table of the whole file at `path` (UTF-8 bytes; the path itself UTF-8), exactly what parse gives for the
  /// file's bytes under `dialect`. A large file is read in pieces on all threads of the calling oneTBB task arena,
  /// each piece parsed straight into the table's buffer while later ones are still being read: the text is never
  /// held whole, so the memory used is that of the table and a few pieces in flight. As NQCSVReader: a path that
  /// holds a NUL byte throws std::invalid_argument before anything is opened; a file that cannot be opened or read,
  /// or that becomes shorter while it is read, throws std::system_error naming the path; a strict dialect's
  /// refusal throws NQCSVError at the line and column parse would name; and what parse throws.
  [[nodiscard]] static NQCSVTable readFile(const std::string& path, const NQCSVDialect& dialect = {});

  /// Columns of the file at `path` read straight to numbers, without building the table: entry k of the result is
  /// exactly `readFile(path, dialect).readDoubleColumn(columns[k], firstRow, decimalSeparator)` (every value bit
  /// for bit, validity, valid count, first invalid row and row count), and a file that readFile refuses throws
  /// what readFile throws. A large file is read in pieces on all threads of the calling oneTBB task arena, each
  /// piece's records found as readFile finds them and only the fields asked for converted, straight from the
  /// piece's bytes; the memory used is the columns' and a few pieces in flight, whatever the file's size. Columns
  /// may repeat and come in any order; none gives no columns (the file is still read and checked). Unlike a table,
  /// the file may hold more than 2^32 - 1 fields. A decimal separator other than '.' and ',' and a dialect that
  /// NQCSVDialect::validate refuses throw std::invalid_argument before the file is opened.
  [[nodiscard]] static std::vector<NQCSVColumn<double>>
  readFileDoubleColumns(const std::string& path, const std::vector<std::size_t>& columns, std::size_t firstRow = 0,
                        const NQCSVDialect& dialect = {}, char decimalSeparator = '.');
  /// The same for integers: entry k is exactly `readFile(path, dialect).readIntegerColumn(columns[k], firstRow)`.
  [[nodiscard]] static std::vector<NQCSVColumn<long long>>
  readFileIntegerColumns(const std::string& path, const std::vector<std::size_t>& columns, std::size_t firstRow = 0,
                         const NQCSVDialect& dialect = {});
  /// One column of the file as doubles: readFileDoubleColumns with that one column.
  [[nodiscard]] static NQCSVColumn<double> readFileDoubleColumn(const std::string& path, std::size_t column,
                                                                std::size_t firstRow = 0,
                                                                const NQCSVDialect& dialect = {},
                                                                char decimalSeparator = '.');
  /// One column of the file as integers: readFileIntegerColumns with that one column.
  [[nodiscard]] static NQCSVColumn<long long> readFileIntegerColumn(const std::string& path, std::size_t column,
                                                                    std::size_t firstRow = 0,
                                                                    const NQCSVDialect& dialect = {});

  /// Writes `table` as UTF-8 text that parse(text, dialect) reads back as the same table; the rules are
  /// NQCSVParser::compose's.
  static std::string compose(const NQCSVTable& table, const NQCSVDialect& dialect = {});

  /// The number of rows.
  std::size_t getRowCount() const { return rowStarts.empty() ? 0 : rowStarts.size() - 1; }
  /// The number of fields of row `row` (not checked).
  std::size_t getFieldCount(std::size_t row) const { return rowStarts[row + 1] - rowStarts[row]; }
  /// Field `field` of row `row`, quoting removed (not checked).
  std::string_view getField(std::size_t row, std::size_t field) const { return fieldAt(rowStarts[row] + field); }
  /// Field `field` of row `row`; throws std::out_of_range when there is no such field.
  std::string_view at(std::size_t row, std::size_t field) const;
  /// Row `row` as a view (not checked).
  Row getRow(std::size_t row) const { return Row(this, rowStarts[row], rowStarts[row + 1]); }
  /// Row `row` as a view (not checked), as getRow.
  Row operator[](std::size_t row) const { return getRow(row); }
  /// The first row.
  iterator begin() const { return {this, 0}; }
  /// Past the last row.
  iterator end() const { return {this, getRowCount()}; }

  /// The number of the first field in row 0 whose text equals `name`; none when there is no such field or no row.
  [[nodiscard]] std::optional<std::size_t> getColumnIndex(std::string_view name) const;

  /// Field `column` of each row from `firstRow` on (1 skips a header row) read as a double, as
  /// NQCSVImportHelper::readDouble reads it with `decimalSeparator` ('.' or ',') as the decimal point. A row with
  /// too few fields, an empty field and one that is not a number give an entry that is not valid. A `firstRow` past
  /// the last row gives a column of no rows.
  [[nodiscard]] NQCSVColumn<double> readDoubleColumn(std::size_t column, std::size_t firstRow = 0,
                                                     char decimalSeparator = '.') const;
  /// Field `column` of each row from `firstRow` on read as a long long, as NQCSVImportHelper::readInteger reads it;
  /// otherwise as readDoubleColumn.
  [[nodiscard]] NQCSVColumn<long long> readIntegerColumn(std::size_t column, std::size_t firstRow = 0) const;

  /// The table as NQCSVParser's wide table, each field decoded from UTF-8 (a byte sequence that is not UTF-8
  /// becomes one U+FFFD REPLACEMENT CHARACTER; text above U+FFFF becomes a surrogate pair where wchar_t has 16
  /// bits). For text that is UTF-8, toWide(parse(text, d)) equals NQCSVParser::parse(the text decoded, d).
  NQCSVParser::Table toWide() const;

  /// The bytes the table holds on the heap: its text and its index.
  std::size_t getMemoryUsage() const;

private:
  friend class detail::TableBuilder;
  struct FreeBytes {
    void operator()(char* bytes) const noexcept;
  };

  static constexpr std::uint64_t wideBlock = 1ULL << 63;

  // The column of field `column` from row `firstRow` on, each field converted by read(field, value) -> bool.
  template <typename T, typename Read>
  NQCSVColumn<T> readColumn(std::size_t column, std::size_t firstRow, const Read& read) const;
  // The columns `columns` of the file at `path` from row `firstRow` on, each field converted by read(field, value),
  // straight from the file's bytes (CsvFileColumns.cpp).
  template <typename T, typename Read>
  static std::vector<NQCSVColumn<T>> readFileColumns(const std::string& path, const std::vector<std::size_t>& columns,
                                                     std::size_t firstRow, const NQCSVDialect& dialect,
                                                     const Read& read);

  std::string_view fieldAt(std::size_t field) const {
    const std::size_t begin = field == 0 ? 0 : fieldEnd(field - 1);
    return {text.get() + begin, fieldEnd(field) - begin};
  }
  std::size_t fieldEnd(std::size_t field) const {
    const std::uint64_t block = blocks[field >> 4];
    if ((block & wideBlock) != 0) {
      return static_cast<std::size_t>(wideEnds[((block & ~wideBlock) << 4) + (field & 15)]);
    }
    return static_cast<std::size_t>(block + ends[field]);
  }

  // The fields' text, one after another, without separators.
  std::unique_ptr<char[], FreeBytes> text;
  std::size_t textSize = 0;
  std::size_t textCapacity = 0; // the bytes allocated for it
  // Field boundaries in blocks of 16 fields: blocks[b] is the offset where block b's text starts and ends[f] the
  // end of field f relative to it; a block whose text spans more than 65535 bytes is marked wideBlock and keeps
  // its ends as absolute offsets in wideEnds (16 a block, at the index the block's word holds).
  std::vector<std::uint64_t> blocks;
  std::vector<std::uint16_t> ends;
  std::vector<std::uint64_t> wideEnds;
  // rowStarts[r] is the number of row r's first field; one more entry holds the field count.
  std::vector<std::uint32_t> rowStarts;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
