#include "CsvTestSupport.h"
#include "TempDir.h"
#include "support/ParallelFrom.h"

#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/NQCSVWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
namespace fs = std::filesystem;
using csvtest::contents;
using csvtest::everyDialect;
using csvtest::put;
using csvtest::rowsOf;
using csvtest::TempDir;

namespace {

using LineBreak = NQCSVDialect::LineBreak;
using Rows = std::vector<std::vector<std::string>>;

using csvtest::ParallelFrom;

// Random rows whose fields favour what the format treats specially: separators, quotes, line breaks, a leading
// byte-order mark, empty fields, multi-byte UTF-8, rows of no fields and rows of one empty field.
Rows randomRows(std::mt19937& random, std::size_t count) {
  static const std::string pieces[] = {"a",  "xyz",  ",", ";",        "\t",           "|", "#", "\"", "\r",
                                       "\n", "\r\n", " ", "\xC3\xA9", "\xEF\xBB\xBF", ""};
  std::uniform_int_distribution<std::size_t> fieldCount(0, 6);
  std::uniform_int_distribution<std::size_t> pieceCount(0, 4);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  Rows rows(count);
  for (std::vector<std::string>& row : rows) {
    row.resize(fieldCount(random));
    for (std::string& field : row) {
      for (std::size_t n = pieceCount(random); n != 0; --n) {
        field += pieces[piece(random)];
      }
    }
  }
  return rows;
}

Rows withFields(const Rows& rows) {
  Rows kept;
  for (const std::vector<std::string>& row : rows) {
    if (!row.empty()) {
      kept.push_back(row);
    }
  }
  return kept;
}

Rows readBack(NQCSVReader& reader) {
  Rows rows;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    rows.emplace_back(fields.begin(), fields.end());
  }
  return rows;
}

void writeRows(NQCSVWriter& writer, const Rows& rows) {
  std::vector<std::string_view> fields;
  for (const std::vector<std::string>& row : rows) {
    fields.assign(row.begin(), row.end());
    writer.write(fields);
  }
}

TEST(NQCSVWriter, WritesRecordsThatReadBackAsTheSameUnderEveryDialect) {
  // Random tables, written record by record, read back through the reader and the whole-text parse (its parallel
  // path forced from 256 bytes on) as exactly the records with fields. Under CrLfAsOne the text is compose's.
  const ParallelFrom parallel(256);
  std::mt19937 random(20270102);
  for (int round = 0; round != 40; ++round) {
    const Rows rows = randomRows(random, round < 30 ? 1 + round % 7 : 2000);
    for (NQCSVDialect dialect : everyDialect()) {
      // Each round takes one separator, quote rule and comment prefix to every line break, mark and strictness;
      // the first 16 rounds take every such choice.
      const auto r = static_cast<unsigned>(round);
      dialect.separator = ",;\t|"[r % 4];
      dialect.quoteInField =
          (r / 4) % 2 == 0 ? NQCSVDialect::QuoteInField::OpensQuoting : NQCSVDialect::QuoteInField::Literal;
      dialect.commentPrefix = (r / 8) % 2 == 0 ? '\0' : '#';
      std::ostringstream stream;
      NQCSVWriter writer(stream, dialect);
      writeRows(writer, rows);
      writer.close();
      const std::string text = stream.str();
      EXPECT_EQ(writer.getBytesWritten(), text.size());
      const Rows expected = withFields(rows);
      const NQCSVTable table = NQCSVTable::parse(text, dialect);
      ASSERT_EQ(rowsOf(table), expected) << "round " << round;
      std::istringstream in(text);
      NQCSVReader reader(in, dialect);
      ASSERT_EQ(readBack(reader), expected) << "round " << round;
      const std::string composed = NQCSVTable::compose(table, dialect);
      if (dialect.lineBreak == LineBreak::CrLfAsOne) {
        EXPECT_EQ(text, composed);
      } else if (!expected.empty()) {
        const bool loneEmpty = expected.back().size() == 1 && expected.back()[0].empty();
        EXPECT_EQ(text, (loneEmpty ? composed.substr(0, composed.size() - 2) : composed) + "\n");
      } else {
        EXPECT_EQ(text, "");
      }
    }
  }
}

TEST(NQCSVWriter, WritesTheRowsOfATableAndFieldLists) {
  // The three forms of write give the same text; a record of no fields adds nothing.
  const std::string text = "\xEF\xBB\xBFid,\"a,b\"\r\n\"q\"\"\",\r\n\r\nlast\r\n";
  const NQCSVTable table = NQCSVTable::parse(text, NQCSVDialect::rfc4180());
  for (const NQCSVDialect& dialect : everyDialect()) {
    std::ostringstream fromRows;
    std::ostringstream fromLists;
    NQCSVWriter rowWriter(fromRows, dialect);
    NQCSVWriter listWriter(fromLists, dialect);
    for (const NQCSVTable::Row row : table) {
      rowWriter.write(row);
    }
    listWriter.write({"id", "a,b"});
    listWriter.write({});
    listWriter.write({"q\"", ""});
    listWriter.write({""});
    listWriter.write({"last"});
    rowWriter.close();
    listWriter.close();
    EXPECT_EQ(fromRows.str(), fromLists.str());
    EXPECT_EQ(rowsOf(NQCSVTable::parse(fromRows.str(), dialect)), rowsOf(table));
  }
}

TEST(NQCSVWriter, ReplacesTheTargetWholeOnlyAtClose) {
  const TempDir dir;
  const std::string target = dir.path + "/out.csv";
  put(target, "old\n");
  {
    NQCSVWriter writer(target);
    writer.write({"a", "b"});
    writer.write({std::string(3 * NQCSVWriter::bufferSize, 'x')}); // longer than the buffer
    writer.write({"c"});
    EXPECT_GE(writer.getBytesWritten(), 3 * NQCSVWriter::bufferSize); // what reached the temporary
    EXPECT_LT(writer.getBytesWritten(), 3 * NQCSVWriter::bufferSize + 9);
    EXPECT_EQ(contents(target), "old\n");
    const std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[0].rfind(".out.csv.", 0), 0U) << names[0];
    writer.close();
    writer.close(); // again: nothing
    EXPECT_EQ(contents(target), "a,b\n" + std::string(3 * NQCSVWriter::bufferSize, 'x') + "\nc\n");
    EXPECT_EQ(writer.getBytesWritten(), contents(target).size());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.csv"});
    EXPECT_THROW(writer.write({"late"}), std::logic_error);
  }
  // Destroyed, or assigned to, without close(): the temporary goes, the target stays.
  {
    NQCSVWriter writer(target);
    writer.write({"never"});
    NQCSVWriter moved = std::move(writer);
    moved.write({"seen"});
    EXPECT_EQ(dir.names().size(), 2U);
    moved = NQCSVWriter(dir.path + "/other.csv");
    EXPECT_EQ(dir.names().size(), 2U); // out.csv and other.csv's temporary
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(contents(target), "a,b\n" + std::string(3 * NQCSVWriter::bufferSize, 'x') + "\nc\n");
}

TEST(NQCSVWriter, RefusesPathsWithANulWhereverAPathIsTaken) {
  // Cut at its NUL, each path names a file that exists (or a directory to write in): refusing it is the only way
  // not to touch that file.
  const TempDir dir;
  const std::string file = dir.path + "/data.csv";
  put(file, "a,b\n");
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> calls = {
      {"NQCSVReader", [](const std::string& path) { NQCSVReader reader(path); }},
      {"NQCSVWriter", [](const std::string& path) { NQCSVWriter writer(path); }},
      {"NQCSVTable::readFile", [](const std::string& path) { (void)NQCSVTable::readFile(path); }},
  };
  const std::string paths[] = {
      file + std::string("\0junk", 5),
      file + std::string(1, '\0'),
      file + std::string("\0.csv", 5), // passes a check of its suffix
      std::string("\0", 1) + file,
  };
  for (const auto& [name, call] : calls) {
    for (const std::string& path : paths) {
      try {
        call(path);
        ADD_FAILURE() << name << " took a path with a NUL";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      }
      EXPECT_EQ(dir.names(), std::vector<std::string>{"data.csv"});
      EXPECT_EQ(contents(file), "a,b\n");
    }
  }
}

TEST(NQCSVWriter, ReportsFailuresNamingThePathAndLeavesTheTarget) {
  const TempDir dir;
  // No directory to create the temporary in.
  const std::string nowhere = dir.path + "/missing/out.csv";
  try {
    NQCSVWriter writer(nowhere);
    ADD_FAILURE() << "created a file in a missing directory";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
    EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos) << e.what();
  }
  // A target that a file cannot replace: the rename fails, the temporary goes, the directory stays.
  const std::string folder = dir.path + "/folder";
  fs::create_directory(folder);
  put(folder + "/inside", "kept");
  NQCSVWriter writer(folder);
  writer.write({"a"});
  try {
    writer.close();
    ADD_FAILURE() << "replaced a directory";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
    EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  EXPECT_EQ(contents(folder + "/inside"), "kept");
  EXPECT_THROW(writer.write({"b"}), std::system_error); // broken for good
  EXPECT_THROW(writer.close(), std::system_error);
  // A dialect that cannot be written: refused before anything is created.
  NQCSVDialect quoteSeparated;
  quoteSeparated.separator = '"';
  EXPECT_THROW(NQCSVWriter(dir.path + "/refused.csv", quoteSeparated), std::invalid_argument);
  std::ostringstream refused;
  EXPECT_THROW(NQCSVWriter(refused, quoteSeparated), std::invalid_argument);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  // A stream that fails.
  std::ostringstream stream;
  stream.setstate(std::ios::badbit);
  NQCSVWriter toStream(stream);
  toStream.write({"a"});
  EXPECT_EQ(toStream.getBytesWritten(), 0U);
  try {
    toStream.close();
    ADD_FAILURE() << "wrote to a failed stream";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("stream"), std::string::npos) << e.what();
  }
  EXPECT_EQ(toStream.getBytesWritten(), 0U); // nothing reported written that was not
}

} // namespace
