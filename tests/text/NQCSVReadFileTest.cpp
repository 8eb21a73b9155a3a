// NQCSVTable::readFile gives exactly what NQCSVTable::parse gives for the file's bytes: the table, or the same
// refusal at the same place. The chunk size and the parallel threshold are forced down (internal seams) so that
// small random files are read in many chunks, with quoting, CR LF pairs, byte-order marks and records longer than a
// window falling across every kind of boundary; the calls run in a task arena of several threads, and of one.
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvFileRead.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include "CsvTestSupport.h"

#include <support/ParallelFrom.h>
#include <support/Rounds.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::everyDialect;

namespace {

class FileSeams {
public:
  FileSeams(std::size_t threshold, std::size_t chunk) : parallel(threshold) {
    detail::setCsvFileChunkForTesting(chunk);
  }
  FileSeams(const FileSeams&) = delete;
  FileSeams& operator=(const FileSeams&) = delete;
  ~FileSeams() { detail::setCsvFileChunkForTesting(0); }

private:
  csvtest::ParallelFrom parallel;
};

// A file in the temporary directory, removed with the object.
class TempFile {
public:
  explicit TempFile(const std::string& bytes)
      : path((std::filesystem::temp_directory_path() /
              ("nq_readfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".csv"))
                 .string()) {
    write(bytes);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  void write(const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string path;
};

struct FileOutcome {
  std::vector<std::vector<std::string>> rows;
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const FileOutcome& a, const FileOutcome& b) {
    return a.refused == b.refused && a.rows == b.rows &&
           (!a.refused || (a.reason == b.reason && a.line == b.line && a.column == b.column));
  }
};

template <typename Read>
FileOutcome outcomeOf(const Read& read) {
  FileOutcome outcome;
  try {
    const NQCSVTable table = read();
    for (std::size_t r = 0; r != table.getRowCount(); ++r) {
      auto& row = outcome.rows.emplace_back();
      for (std::size_t f = 0; f != table.getFieldCount(r); ++f) {
        row.emplace_back(table.getField(r, f));
      }
    }
  } catch (const NQCSVError& error) {
    outcome.refused = true;
    outcome.reason = error.getReason();
    outcome.line = error.getLine();
    outcome.column = error.getColumn();
  }
  return outcome;
}

// The dialects, each also with random further settings: a separator, the quote rule, comment lines, a field limit.
std::vector<NQCSVDialect> withRandomSettings(std::vector<NQCSVDialect> dialects, std::mt19937& random) {
  const std::size_t count = dialects.size();
  for (std::size_t k = 0; k != count; ++k) {
    NQCSVDialect more = dialects[k];
    more.separator = ",;\t"[random() % 3];
    more.quoteInField =
        random() % 2 == 0 ? NQCSVDialect::QuoteInField::OpensQuoting : NQCSVDialect::QuoteInField::Literal;
    more.commentPrefix = random() % 2 == 0 ? '#' : '\0';
    more.maxFieldSize = random() % 3 == 0 ? 4 + random() % 60 : 0;
    dialects.push_back(more);
  }
  return dialects;
}

// Random UTF-8 made mostly of the units with a meaning; now and then a long field (longer than a window), a
// byte-order mark, a two-byte letter or a byte that is not UTF-8.
std::string randomFileText(std::mt19937& random, std::size_t maxPieces) {
  static const char* const pieces[] = {
      "a", "b", ",", ",", "\"", "\"", "\n", "\r", " ", "\xC3\xA9", "\xEF\xBB\xBF", "\x80", "xyz", ";", "\t", "#"};
  std::uniform_int_distribution<std::size_t> length(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
  std::string text = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  for (std::size_t n = length(random); n != 0; --n) {
    const std::size_t k = pick(random);
    if (k != 11 || random() % 8 == 0) {
      text += k == 12 && random() % 4 == 0 ? std::string(random() % 200, 'y') : pieces[k];
    }
  }
  return text;
}

TEST(NQCSVTableReadFile, GivesWhatParseGivesForTheFilesBytesUnderEveryDialect) {
  std::mt19937 random(2027);
  tbb::task_arena arena(4);
  tbb::task_arena oneThread(1);
  int refusals = 0;
  int tables = 0;
  // Shortened (support/Rounds.h), still 15 long texts and 150 random chunk sizes of 1 to 64 bytes.
  const int rounds = testsupport::rounds(600);
  for (int round = 0; round != rounds; ++round) {
    const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, 64)(random);
    const std::string text = randomFileText(random, round % 10 == 0 ? 3000 : 300);
    const TempFile file(text);
    for (const NQCSVDialect& dialect : withRandomSettings(everyDialect(), random)) {
      const FileOutcome expected = outcomeOf([&] {
        FileSeams serial(std::size_t(-1), 0);
        return NQCSVTable::parse(text, dialect);
      });
      // On several threads and on one, where the pipeline's stages take turns.
      for (tbb::task_arena* const threads : {&arena, &oneThread}) {
        const FileOutcome actual = threads->execute([&] {
          FileSeams parallel(1, chunk);
          return outcomeOf([&] { return NQCSVTable::readFile(file.path, dialect); });
        });
        ASSERT_TRUE(actual == expected) << "chunk " << chunk << ", " << text.size() << " bytes, round " << round
                                        << (expected.refused ? " (refused)" : "") << ", " << threads->max_concurrency()
                                        << " threads, separator " << int(dialect.separator) << ", literal "
                                        << (dialect.quoteInField == NQCSVDialect::QuoteInField::Literal) << ", comment "
                                        << int(dialect.commentPrefix) << ", limit " << dialect.maxFieldSize
                                        << ", strict " << dialect.strict << ", refused " << actual.refused << "/"
                                        << expected.refused << " rows " << actual.rows.size() << "/"
                                        << expected.rows.size() << " at " << actual.line << ":" << actual.column << "/"
                                        << expected.line << ":" << expected.column;
      }
      (expected.refused ? refusals : tables) += 1;
    }
  }
  EXPECT_GT(refusals, rounds / 6); // both outcomes were compared many times
  EXPECT_GT(tables, rounds * 5 / 3);
}

// Random text of numbers in their many forms (and a few that are no numbers) among the units with a meaning, so
// that the columns hold valid and invalid entries, empty fields, short rows and quoted numbers.
std::string randomNumbers(std::mt19937& random, std::size_t maxPieces) {
  static const char* const pieces[] = {"1",    "-2.5",  "3e2",  ",",       ",",       ",",
                                       "\n",   "\n",    "\r",   "\"",      "\"",      "0.1",
                                       "7,5",  "1e400", "0x1A", " ",       "x",       "12345678901234567890",
                                       "#",    ";",     "\t",   "+4",      "9",       "\xEF\xBB\xBF",
                                       "\x80", "inf",   "-0",   "\"7.5\"", "\"-31\"", "\"1e3\""};
  std::uniform_int_distribution<std::size_t> length(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
  std::string text = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  for (std::size_t n = length(random); n != 0; --n) {
    text += pieces[pick(random)];
    if (random() % 2 == 0) { // mostly one piece a field
      text += random() % 4 == 0 ? "\n" : ",";
    }
  }
  return text;
}

// What a call that reads columns gave: each column's entries, or the refusal.
struct ColumnsOutcome {
  struct Column {
    std::vector<std::uint64_t> bits; // each value's bytes, so that the comparison is bit for bit
    std::vector<bool> valid;
    std::size_t validCount = 0;
    std::optional<std::size_t> firstInvalid;
    bool operator==(const Column& other) const {
      return bits == other.bits && valid == other.valid && validCount == other.validCount &&
             firstInvalid == other.firstInvalid;
    }
  };
  std::vector<Column> columns;
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const ColumnsOutcome& b) const {
    return refused == b.refused && columns == b.columns &&
           (!refused || (reason == b.reason && line == b.line && column == b.column));
  }
};

template <typename T>
ColumnsOutcome::Column entriesOf(const NQCSVColumn<T>& column) {
  ColumnsOutcome::Column out;
  for (std::size_t i = 0; i != column.getRowCount(); ++i) {
    std::uint64_t bits = 0;
    const T value = column.getValue(i);
    std::memcpy(&bits, &value, sizeof value);
    out.bits.push_back(bits);
    out.valid.push_back(column.isValid(i));
  }
  out.validCount = column.getValidCount();
  out.firstInvalid = column.getFirstInvalidRow();
  return out;
}

template <typename Read>
ColumnsOutcome columnsOutcomeOf(const Read& read) {
  ColumnsOutcome outcome;
  try {
    for (const auto& column : read()) {
      outcome.columns.push_back(entriesOf(column));
    }
  } catch (const NQCSVError& error) {
    outcome.refused = true;
    outcome.reason = error.getReason();
    outcome.line = error.getLine();
    outcome.column = error.getColumn();
  }
  return outcome;
}

// The columns as readFile and the table's own conversion give them: the promise the file calls keep.
template <typename T>
std::vector<NQCSVColumn<T>> throughTheTable(const std::string& path, const std::vector<std::size_t>& columns,
                                            std::size_t firstRow, const NQCSVDialect& dialect, char decimal) {
  FileSeams serial(csvtest::ParallelFrom::never, 0);
  const NQCSVTable table = NQCSVTable::readFile(path, dialect);
  std::vector<NQCSVColumn<T>> out;
  for (const std::size_t c : columns) {
    if constexpr (std::is_same_v<T, double>) {
      out.push_back(table.readDoubleColumn(c, firstRow, decimal));
    } else {
      out.push_back(table.readIntegerColumn(c, firstRow));
    }
  }
  return out;
}

TEST(NQCSVTableReadFileColumns, GiveWhatReadFileAndTheTablesColumnsGiveUnderEveryDialect) {
  std::mt19937 random(2101);
  tbb::task_arena arena(4);
  tbb::task_arena oneThread(1);
  int refusals = 0;
  int compared = 0;
  std::size_t validEntries = 0;
  std::size_t invalidEntries = 0;
  // Shortened (support/Rounds.h), still 11 long texts (7 of them numbers) and 100 random chunk sizes.
  const int rounds = testsupport::rounds(400);
  for (int round = 0; round != rounds; ++round) {
    const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, 64)(random);
    const std::string text = round % 3 == 0 ? randomFileText(random, round % 10 == 0 ? 3000 : 300)
                                            : randomNumbers(random, round % 10 == 1 ? 3000 : 300);
    const TempFile file(text);
    for (const NQCSVDialect& dialect : withRandomSettings(everyDialect(), random)) {
      std::vector<std::size_t> columns;
      for (std::size_t n = random() % 4; n != 0; --n) {
        columns.push_back(random() % 5); // repeats and any order
      }
      const std::size_t firstRow = random() % 4;
      const char decimal = random() % 3 == 0 ? ',' : '.';
      const bool integers = random() % 4 == 0;
      const auto expect = [&]() -> ColumnsOutcome {
        if (integers) {
          return columnsOutcomeOf(
              [&] { return throughTheTable<long long>(file.path, columns, firstRow, dialect, decimal); });
        }
        return columnsOutcomeOf(
            [&] { return throughTheTable<double>(file.path, columns, firstRow, dialect, decimal); });
      }();
      for (const auto& column : expect.columns) {
        for (const bool v : column.valid) {
          (v ? validEntries : invalidEntries) += 1;
        }
      }
      // On several threads the file is read in chunks and pieces; on one, front to back.
      for (tbb::task_arena* const threads : {&arena, &oneThread}) {
        const ColumnsOutcome actual = threads->execute([&] {
          FileSeams parallel(1, chunk);
          if (integers) {
            return columnsOutcomeOf(
                [&] { return NQCSVTable::readFileIntegerColumns(file.path, columns, firstRow, dialect); });
          }
          return columnsOutcomeOf(
              [&] { return NQCSVTable::readFileDoubleColumns(file.path, columns, firstRow, dialect, decimal); });
        });
        ASSERT_TRUE(actual == expect) << "chunk " << chunk << ", " << text.size() << " bytes, round " << round
                                      << (expect.refused ? " (refused)" : "") << ", " << threads->max_concurrency()
                                      << " threads, separator " << int(dialect.separator) << ", literal "
                                      << (dialect.quoteInField == NQCSVDialect::QuoteInField::Literal) << ", comment "
                                      << int(dialect.commentPrefix) << ", limit " << dialect.maxFieldSize << ", strict "
                                      << dialect.strict << ", first row " << firstRow << ", " << columns.size()
                                      << " columns, integers " << integers << ", decimal " << decimal << ", refused "
                                      << actual.refused << "/" << expect.refused << " at " << actual.line << ":"
                                      << actual.column << "/" << expect.line << ":" << expect.column;
      }
      (expect.refused ? refusals : compared) += 1;
    }
  }
  EXPECT_GT(refusals, rounds / 4); // both outcomes were compared many times
  EXPECT_GT(compared, rounds * 5 / 2);
  EXPECT_GT(validEntries, std::size_t(rounds) * 15 / 2); // and the columns held numbers and entries that are none
  EXPECT_GT(invalidEntries, std::size_t(rounds) * 15 / 2);
}

TEST(NQCSVTableReadFileColumns, ReadALargeFileWithDefaultSettingsAsTheTableDoes) {
  std::mt19937 random(9);
  std::string text = "\xEF\xBB\xBF"
                     "a,b,c\r\n";
  while (text.size() < (std::size_t(6) << 20)) { // several default chunks
    text += std::to_string(random() % 100000) + "." + std::to_string(random() % 1000) + ",\"" +
            std::to_string(random() % 1000) + "\",x" + (random() % 50 == 0 ? "" : "," + std::to_string(random())) +
            "\r\n";
  }
  const TempFile file(text);
  tbb::task_arena oneThread(1); // front to back through one buffer of many rows, again and again
  for (const NQCSVDialect& dialect : {NQCSVDialect{}, NQCSVDialect::rfc4180()}) {
    const std::vector<std::size_t> columns = {3, 0, 1, 2, 0};
    const ColumnsOutcome expected =
        columnsOutcomeOf([&] { return throughTheTable<double>(file.path, columns, 1, dialect, '.'); });
    const ColumnsOutcome actual =
        columnsOutcomeOf([&] { return NQCSVTable::readFileDoubleColumns(file.path, columns, 1, dialect); });
    ASSERT_TRUE(actual == expected);
    ASSERT_TRUE(oneThread.execute([&] {
      return columnsOutcomeOf([&] { return NQCSVTable::readFileDoubleColumns(file.path, columns, 1, dialect); });
    }) == expected);
    const ColumnsOutcome quoted = columnsOutcomeOf([&] {
      std::vector<NQCSVColumn<long long>> one;
      one.push_back(NQCSVTable::readFileIntegerColumn(file.path, 1, 1, dialect));
      return one;
    });
    ASSERT_TRUE(quoted ==
                columnsOutcomeOf([&] { return throughTheTable<long long>(file.path, {1}, 1, dialect, '.'); }));
    EXPECT_GT(quoted.columns[0].validCount, 100000U);
  }
}

TEST(NQCSVTableReadFileColumns, RefuseWhatTheyCannotReadBeforeOpeningAndThrowSystemErrorNamingThePath) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "nq_readfile_no_such_dir" / "none.csv").string();
  try {
    static_cast<void>(NQCSVTable::readFileDoubleColumn(missing, 0));
    FAIL() << "a missing file was read";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  const TempFile file("1,2\n");
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFileIntegerColumn(file.path + std::string(1, '\0') + "x", 0)),
               std::invalid_argument);
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFileDoubleColumn(file.path, 0, 0, {}, ';')), std::invalid_argument);
  NQCSVDialect quoteSeparated;
  quoteSeparated.separator = '"';
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFileDoubleColumn(file.path, 0, 0, quoteSeparated)),
               std::invalid_argument);
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFileDoubleColumn(std::filesystem::temp_directory_path().string(), 0)),
               std::system_error);
  // No column asked for: none given back, the file still read.
  EXPECT_TRUE(NQCSVTable::readFileDoubleColumns(file.path, {}).empty());
}

TEST(NQCSVTableReadFile, ReadsALargeFileWithDefaultSettingsAsParseDoes) {
  std::mt19937 random(5);
  std::string text = "\xEF\xBB\xBF";             // a byte-order mark, skipped by one of the dialects
  while (text.size() < (std::size_t(6) << 20)) { // three default chunks and more
    text += std::to_string(random()) + ",\"q,\"\"" + std::to_string(random() % 1000) + "\",x\r\n";
  }
  const TempFile file(text);
  for (const NQCSVDialect& dialect : {NQCSVDialect{}, NQCSVDialect::rfc4180()}) {
    const FileOutcome expected = outcomeOf([&] { return NQCSVTable::parse(text, dialect); });
    const FileOutcome actual = outcomeOf([&] { return NQCSVTable::readFile(file.path, dialect); });
    ASSERT_TRUE(actual == expected);
  }
}

// Blocks of sixteen fields whose text spans more than 65535 bytes keep their ends another way; the pieces' fields
// are laid out one by one near a block's edge and a block at a time between: a long field at every place in a
// block, with the pieces cut at every kind of place around it.
TEST(NQCSVTableReadFile, ReadsBlocksOfLongFieldsAsParseDoes) {
  tbb::task_arena arena(4);
  std::mt19937 random(11);
  for (const std::size_t chunk : {std::size_t(97), std::size_t(4096), std::size_t(70001)}) {
    for (std::size_t at = 0; at < 40; at += 3) {
      std::string text;
      for (std::size_t field = 0; field != 200; ++field) {
        text += field % 40 == at ? std::string(70000 + random() % 3, 'z') : std::to_string(random() % 1000);
        text += random() % 7 == 0 ? "\n" : ",";
      }
      const TempFile file(text);
      const FileOutcome expected = outcomeOf([&] { return NQCSVTable::parse(text); });
      const FileOutcome actual = arena.execute([&] {
        FileSeams parallel(1, chunk);
        return outcomeOf([&] { return NQCSVTable::readFile(file.path); });
      });
      ASSERT_TRUE(actual == expected) << "chunk " << chunk << ", long field at " << at;
    }
  }
}

TEST(NQCSVTableReadFile, ThrowsSystemErrorNamingThePath) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "nq_readfile_no_such_dir" / "none.csv").string();
  try {
    static_cast<void>(NQCSVTable::readFile(missing));
    FAIL() << "a missing file was read";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // A path with a NUL would name another file if it were cut there: the file before the NUL exists.
  const TempFile file("a,b\n");
  const std::string withNul = file.path + std::string(1, '\0') + "x";
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFile(withNul)), std::invalid_argument);
  // A directory opens on POSIX but cannot be read.
  EXPECT_THROW(static_cast<void>(NQCSVTable::readFile(std::filesystem::temp_directory_path().string())),
               std::system_error);
}

} // namespace
