// Typed columns of NQCSVTable: each entry is exactly what the number readers give for its field, valid exactly
// where they succeed, whether the rows are converted by one thread or split over several (the split is forced by
// the parallel threshold seam and a task arena of several threads).
#include "support/ParallelFrom.h"

#include <TarnNqUtility/text/NQCSVColumn.h>
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

using csvtest::ParallelFrom;

// Compares the stored bytes, because == would take -0.0 for 0.0 and would never find a NaN equal
// to itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An entry as a case states it: none for an entry that is not valid.
using Entry = std::optional<double>;

// One call of readDoubleColumn and what it must give. The entries count from firstRow, so entry i
// belongs to table row firstRow + i.
struct ColumnCase {
  const char* text;
  std::size_t column;
  std::size_t firstRow;
  char separator;
  std::vector<Entry> entries;
  // Counts table rows from 0, not entries. A plain 0 in a case is a row number, the first row,
  // while nullopt means that no entry is invalid, which also holds for a column without entries.
  std::optional<std::size_t> firstInvalidRow;
};

// Fields such as "1,5" are quoted in the texts because the comma also separates fields. With ','
// as the decimal separator a period is refused, so both 1.234,5 and 1.5 become invalid entries.
// The text inf is a valid infinity, but 1e999, which is too large for a double, is not valid.
TEST(NQCSVColumn, DoubleColumnsHoldEachRowsNumberOrNoneTable) {
  const ColumnCase cases[] = {
      {"", 0, 0, '.', {}, std::nullopt},
      {"1.5", 0, 0, '.', {1.5}, std::nullopt},
      {"price\n1.5\n-2e3", 0, 1, '.', {1.5, -2000.0}, std::nullopt},
      {"price\n1.5\n-2e3", 0, 0, '.', {Entry{}, 1.5, -2000.0}, 0},
      {"a,1\nb\nc,\nd,x\ne,2", 1, 0, '.', {1.0, Entry{}, Entry{}, Entry{}, 2.0}, 1}, // short, empty, not a number
      {"a,1\nb,2", 5, 0, '.', {Entry{}, Entry{}}, 0},                                // no row has that column
      {"1\n2", 0, 2, '.', {}, std::nullopt},                                         // from past the end
      {"1\n2", 0, 7, '.', {}, std::nullopt},
      {" 1\n1 \n+1\n0x10\ninf\n1e999", 0, 0, '.', {Entry{}, Entry{}, 1.0, 16.0, HUGE_VAL, Entry{}}, 0},
      {"\"1,5\"\n\"-0,25\"\n3\n\"1.234,5\"\n\"1.5\"", 0, 0, ',', {1.5, -0.25, 3.0, Entry{}, Entry{}}, 3},
      {"\"1,5\"\n\"2.5\"", 0, 0, '.', {Entry{}, 2.5}, 0},
      {"\"1,5\"\n\"2,5e1\"\n\"1,2,3\"", 0, 0, ',', {1.5, 25.0, Entry{}}, 2},
  };
  for (const ColumnCase& c : cases) {
    const NQCSVTable table = NQCSVTable::parse(c.text);
    const NQCSVColumn<double> column = table.readDoubleColumn(c.column, c.firstRow, c.separator);
    SCOPED_TRACE(std::string("`") + c.text + "` column " + std::to_string(c.column) + " from row " +
                 std::to_string(c.firstRow) + " with '" + c.separator + "'");
    ASSERT_EQ(column.getRowCount(), c.entries.size());
    // The loop below indexes getValues() by entry, so its size has to be settled first.
    ASSERT_EQ(column.getValues().size(), c.entries.size());
    std::size_t valid = 0;
    for (std::size_t i = 0; i != c.entries.size(); ++i) {
      EXPECT_EQ(column.isValid(i), c.entries[i].has_value()) << "entry " << i;
      // An entry that is not valid must still read as exactly positive zero.
      EXPECT_TRUE(sameBits(column.getValue(i), c.entries[i].value_or(0.0))) << "entry " << i;
      EXPECT_TRUE(sameBits(column.getValues()[i], column.getValue(i))) << "entry " << i;
      valid += c.entries[i] ? 1 : 0;
    }
    EXPECT_EQ(column.getValidCount(), valid);
    EXPECT_EQ(column.getFirstInvalidRow(), c.firstInvalidRow);
  }
}

// The blank line in the text is a row of its own with an invalid entry, which keeps the later
// entries in step with their rows. The readable limits are the ends of long long:
// 9223372036854775807 is taken and one more is refused.
TEST(NQCSVColumn, IntegerColumnsHoldEachRowsNumberOrNoneTable) {
  const NQCSVTable table =
      NQCSVTable::parse("n\n42\n-7\n+3\n1.5\n\n9223372036854775807\n9223372036854775808\n-9223372036854775808\n 1");
  const NQCSVColumn<long long> column = table.readIntegerColumn(0, 1);
  const std::vector<std::optional<long long>> expected = {
      42, -7, 3, std::nullopt, std::nullopt, LLONG_MAX, std::nullopt, LLONG_MIN, std::nullopt};
  ASSERT_EQ(column.getRowCount(), expected.size());
  for (std::size_t i = 0; i != expected.size(); ++i) {
    EXPECT_EQ(column.isValid(i), expected[i].has_value()) << "entry " << i;
    EXPECT_EQ(column.getValue(i), expected[i].value_or(0)) << "entry " << i;
  }
  EXPECT_EQ(column.getValidCount(), 5U);
  EXPECT_EQ(column.getFirstInvalidRow(), std::optional<std::size_t>(4)); // a table row number: the header is row 0
}

TEST(NQCSVColumn, TheValuesOfAColumnAboutToEndOutliveIt) {
  const NQCSVTable table = NQCSVTable::parse("1.5\n2.5\nx\n4");
  double sum = 0;
  // Before C++23 a range-for keeps alive only what its whole expression yields, not the temporary
  // column inside it. The values must therefore own their storage here, as a reference into the
  // column would dangle from the first step on.
  for (const double value : table.readDoubleColumn(0).getValues()) { // the column is a temporary
    sum += value;
  }
  // The entry for x adds 0, so the sum is 1.5 + 2.5 + 0 + 4. These numbers are exact in binary, so
  // comparing with == is sound.
  EXPECT_EQ(sum, 8.0);
}

// The only field has no separator in it, so the refusal has to come from the argument itself and
// not from a field that fails to read.
TEST(NQCSVColumn, RefusesADecimalSeparatorOtherThanPeriodOrComma) {
  const NQCSVTable table = NQCSVTable::parse("1");
  EXPECT_THROW(static_cast<void>(table.readDoubleColumn(0, 0, ';')), std::invalid_argument);
  EXPECT_NO_THROW(static_cast<void>(table.readDoubleColumn(0, 0, ',')));
}

// Fields of every kind a data file has: plain and long decimals, integers, exponents, the special forms, near
// misses, empty fields and rows of different lengths.
std::string randomField(std::mt19937& random) {
  static const char* const shapes[] = {"",
                                       "0",
                                       "-0",
                                       "1.5",
                                       "-2.25e-3",
                                       "1e308",
                                       "1e999",
                                       "4.9e-324",
                                       "nan",
                                       "-inf",
                                       "0x1p-2",
                                       "12x",
                                       " 3",
                                       "3 ",
                                       "+",
                                       ".",
                                       "1,5",
                                       "1.2.3",
                                       "9223372036854775807",
                                       "-9223372036854775809",
                                       "007"};
  // Kinds 2 and 3 both reach the default, so about half of the fields are printed reals and a
  // quarter each are fixed shapes and integers.
  std::uniform_int_distribution<int> kind(0, 3);
  switch (kind(random)) {
  case 0: {
    std::uniform_int_distribution<std::size_t> pick(0, sizeof shapes / sizeof shapes[0] - 1);
    return shapes[pick(random)];
  }
  case 1:
    // Whole numbers up to 10^12 in size fit a long long and are exact as doubles, so both readers
    // can take them.
    return std::to_string(std::uniform_int_distribution<long long>(-1000000000000LL, 1000000000000LL)(random));
  default: {
    char text[64];
    // One to 19 significant digits: few digits turn a large number into exponent form, as 123456
    // with one digit prints as 1e+05, and more than 17 go beyond what a double needs to be read
    // back exactly.
    std::snprintf(text, sizeof text, "%.*g", std::uniform_int_distribution<int>(1, 19)(random),
                  std::uniform_real_distribution<double>(-1e6, 1e6)(random));
    return text;
  }
  }
}

// A random table of up to `rows` rows of 1 to 4 fields.
std::string randomTable(std::mt19937& random, std::size_t rows) {
  std::string text;
  std::uniform_int_distribution<std::size_t> fields(1, 4);
  for (std::size_t r = 0, n = std::uniform_int_distribution<std::size_t>(0, rows)(random); r != n; ++r) {
    for (std::size_t f = 0, count = fields(random); f != count; ++f) {
      const std::string field = randomField(random);
      // A field with a comma, such as 1,5, is quoted so that it stays one field and the row keeps
      // its drawn field count. No field holds a quote, so none needs doubling.
      text += (f == 0 ? "" : ",") + (field.find(',') == std::string::npos ? field : '"' + field + '"');
    }
    text += '\n';
  }
  return text;
}

TEST(NQCSVColumn, EveryEntryIsWhatTheReaderGivesForItsFieldOnAnyNumberOfThreads) {
  // The generator runs on across both thresholds, so the second pass sees other tables than the
  // first.
  std::mt19937 random(20270102);
  for (const std::size_t threshold : {std::size_t{16}, std::size_t{0}}) { // split into blocks of one row; defaults
    ParallelFrom from(threshold);
    tbb::task_arena arena(4);
    // A failed ASSERT returns from this lambda only, so the other threshold is still tried.
    arena.execute([&] {
      for (int round = 0; round != 300; ++round) {
        const std::string text = randomTable(random, round < 290 ? 40 : 20000);
        const NQCSVTable table = NQCSVTable::parse(text);
        // Rows have at most four fields, so column 4 is in no row and all its entries must be
        // invalid.
        const std::size_t column = std::uniform_int_distribution<std::size_t>(0, 4)(random);
        const std::size_t firstRow = std::uniform_int_distribution<std::size_t>(0, 2)(random);
        const NQCSVColumn<double> doubles = table.readDoubleColumn(column, firstRow);
        const NQCSVColumn<long long> integers = table.readIntegerColumn(column, firstRow);
        const NQCSVColumn<double> commas = table.readDoubleColumn(column, firstRow, ',');
        // The sizes are unsigned: a table of one row read from row 2 would wrap to a huge count
        // without this test.
        const std::size_t rows = table.getRowCount() > firstRow ? table.getRowCount() - firstRow : 0;
        ASSERT_EQ(doubles.getRowCount(), rows);
        ASSERT_EQ(integers.getRowCount(), rows);
        ASSERT_EQ(commas.getRowCount(), rows);
        std::size_t validDoubles = 0;
        std::size_t validIntegers = 0;
        std::optional<std::size_t> firstBadDouble;
        std::optional<std::size_t> firstBadInteger;
        for (std::size_t i = 0; i != rows; ++i) {
          const std::size_t row = firstRow + i;
          // Guards the getField calls below: && stops before them when the row is too short.
          const bool present = column < table.getFieldCount(row);
          double d = 0;
          long long n = 0;
          const bool isDouble = present && NQCSVImportHelper::readDouble(table.getField(row, column), d);
          const bool isInteger = present && NQCSVImportHelper::readInteger(table.getField(row, column), n);
          double c = 0;
          const bool isComma = present && NQCSVImportHelper::readDouble(table.getField(row, column), c, ',');
          ASSERT_EQ(commas.isValid(i), isComma) << "row " << row << " of\n" << text;
          ASSERT_TRUE(sameBits(commas.getValues()[i], isComma ? c : 0.0)) << "row " << row << " of\n" << text;
          ASSERT_EQ(doubles.isValid(i), isDouble) << "row " << row << " of\n" << text;
          // The value the reader left in d counts only when it succeeded; otherwise the column
          // must hold 0.
          ASSERT_TRUE(sameBits(doubles.getValues()[i], isDouble ? d : 0.0)) << "row " << row << " of\n" << text;
          ASSERT_EQ(integers.isValid(i), isInteger) << "row " << row << " of\n" << text;
          ASSERT_EQ(integers.getValues()[i], isInteger ? n : 0) << "row " << row << " of\n" << text;
          validDoubles += isDouble ? 1 : 0;
          validIntegers += isInteger ? 1 : 0;
          if (!isDouble && !firstBadDouble) {
            firstBadDouble = row;
          }
          if (!isInteger && !firstBadInteger) {
            firstBadInteger = row;
          }
        }
        ASSERT_EQ(doubles.getValidCount(), validDoubles);
        ASSERT_EQ(integers.getValidCount(), validIntegers);
        // However the rows were split, this must be the lowest invalid row of the table, not one
        // from whichever block finished first.
        ASSERT_EQ(doubles.getFirstInvalidRow(), firstBadDouble);
        ASSERT_EQ(integers.getFirstInvalidRow(), firstBadInteger);
      }
    });
  }
}

} // namespace
