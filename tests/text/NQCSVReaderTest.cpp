#include "CsvReaderSeam.h"
#include "CsvTestSupport.h"
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <gtest/gtest.h>
#include <support/Rounds.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::everyDialect;
using csvtest::ReaderBlock;
using csvtest::rowsOf;
using csvtest::show;

namespace {

using LineBreak = NQCSVDialect::LineBreak;
using Rows = std::vector<std::vector<std::string>>;

std::string showBytes(const std::string& bytes) {
  std::wstring wide;
  detail::appendUtf8Decoded(wide, bytes.data(), bytes.data() + bytes.size());
  return show(wide);
}

struct Read {
  Rows rows;
  std::vector<std::uint64_t> lines;
  std::vector<std::uint64_t> bytes;
};

Read readAll(NQCSVReader& reader) {
  Read read;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    std::vector<std::string>& row = read.rows.emplace_back();
    for (const std::string_view f : fields) {
      row.emplace_back(f);
    }
    read.lines.push_back(reader.getLine());
    read.bytes.push_back(reader.getBytesRead());
  }
  EXPECT_TRUE(fields.empty());
  EXPECT_FALSE(reader.next(fields)); // stays at the end
  return read;
}

TEST(NQCSVReader, ReadsRecordsWithTheirLinesAndOffsets) {
  const std::string text = "\xEF\xBB\xBFid,note\r\n1,\"two\r\nlines\"\r\n2,\"say \"\"hi\"\"\"\r\n3,last";
  std::istringstream stream(text);
  NQCSVReader reader(stream, NQCSVDialect::rfc4180());
  EXPECT_EQ(reader.getTotalBytes(), text.size());
  EXPECT_EQ(reader.getLine(), 0U);
  EXPECT_EQ(reader.getBytesRead(), 0U);
  const Read read = readAll(reader);
  EXPECT_EQ(read.rows, (Rows{{"id", "note"}, {"1", "two\r\nlines"}, {"2", "say \"hi\""}, {"3", "last"}}));
  EXPECT_EQ(read.lines, (std::vector<std::uint64_t>{1, 2, 4, 5}));
  EXPECT_EQ(read.bytes, (std::vector<std::uint64_t>{12, 28, 44, text.size()}));
}

TEST(NQCSVReader, GivesWideRows) {
  std::istringstream stream("caf\xC3\xA9,\xFF\n");
  NQCSVReader reader(stream);
  NQCSVParser::Row row;
  ASSERT_TRUE(reader.nextWide(row));
  EXPECT_EQ(row, (NQCSVParser::Row{L"caf\xE9", L"\xFFFD"}));
  EXPECT_FALSE(reader.nextWide(row));
  EXPECT_TRUE(row.empty());
}

// Texts rich in what the format and UTF-8 make special.
std::string randomReaderText(std::mt19937& random, int longest) {
  static const char* const pieces[] = {"a",    "bc",   ",", "\"",           "\"",       "\n",
                                       "\r",   "\r\n", " ", "\xEF\xBB\xBF", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                       "\xFF", "\xC3"};
  std::uniform_int_distribution<int> length(0, longest);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::string text;
  for (int n = length(random); n > 0; --n) {
    text += pieces[piece(random)];
  }
  return text;
}

// The reader, fed its input in blocks of a few bytes, reads exactly the rows of the whole-text parse, refuses
// exactly what it refuses and at the same place, and counts lines as the error positions do.
TEST(NQCSVReader, ReadsWhatTheWholeTextParseReadsWhateverTheBlockSize) {
  std::mt19937 random(1414);
  // Shortened (support/Rounds.h), still over 200 texts for each block size.
  const int texts = testsupport::rounds(6000);
  for (int i = 0; i < texts; ++i) {
    const std::string text = randomReaderText(random, 30);
    const ReaderBlock block(std::size_t{1} + static_cast<std::size_t>(i % 7));
    for (const NQCSVDialect& dialect : everyDialect()) {
      std::string expectedError;
      Rows expected;
      try {
        expected = rowsOf(NQCSVTable::parse(text, dialect));
      } catch (const NQCSVError& e) {
        expectedError = e.what();
      }
      std::istringstream stream(text);
      NQCSVReader reader(stream, dialect);
      try {
        const Read read = readAll(reader);
        ASSERT_EQ(expectedError, "") << showBytes(text);
        ASSERT_EQ(read.rows, expected) << showBytes(text);
        ASSERT_TRUE(read.bytes.empty() || read.bytes.back() == text.size()) << showBytes(text);
      } catch (const NQCSVError& e) {
        ASSERT_EQ(e.what(), expectedError) << showBytes(text);
        std::vector<std::string_view> fields;
        ASSERT_THROW((void)reader.next(fields), NQCSVError); // stays at the record that failed
      }
    }
  }
}

TEST(NQCSVReader, CountsTheLinesOfEachRecordsStart) {
  // The line of each record is the line a strict reading names for a quote placed at its start.
  std::mt19937 random(99);
  for (int i = 0; i < 3000; ++i) {
    std::string text = randomReaderText(random, 20);
    for (const LineBreak lineBreak : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
      const NQCSVDialect dialect{lineBreak, false, false};
      const ReaderBlock block(3);
      std::istringstream stream(text);
      NQCSVReader reader(stream, dialect);
      const Read read = readAll(reader);
      std::uint64_t previous = 0;
      for (std::size_t r = 0; r != read.lines.size(); ++r) {
        ASSERT_GT(read.lines[r], previous) << showBytes(text);
        previous = read.lines[r];
        // The text up to this record's start, then a stray quote: strict reading places it at (line, 1).
        const std::size_t start = r == 0 ? 0 : static_cast<std::size_t>(read.bytes[r - 1]);
        const std::string probe = text.substr(0, start) + "x\"";
        try {
          NQCSVTable::parse(probe, NQCSVDialect{lineBreak, false, true});
        } catch (const NQCSVError& e) {
          if (e.getReason() == NQCSVError::Reason::QuoteInUnquotedField && e.getColumn() == 2 &&
              probe.find('"') == probe.size() - 1) {
            ASSERT_EQ(e.getLine(), read.lines[r]) << showBytes(text) << " record " << r;
          }
        }
      }
    }
  }
}

TEST(NQCSVReader, HoldsAWindowNearItsLongestRecord) {
  // A record far longer than the block, between short ones: read whole, and every record after it too.
  const ReaderBlock block(64);
  std::string text = "a,b\n\"" + std::string(100000, 'x') + "\"\"y\"\nc\n";
  std::istringstream stream(text);
  NQCSVReader reader(stream);
  const Read read = readAll(reader);
  ASSERT_EQ(read.rows.size(), 3U);
  EXPECT_EQ(read.rows[1][0], std::string(100000, 'x') + "\"y");
  EXPECT_EQ(read.rows[2][0], "c");
}

TEST(NQCSVReader, ReadsAFileAndNamesThePathWhenItCannot) {
  char pattern[] = "/tmp/nqcsvreader-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  {
    std::ofstream out(path, std::ios::binary);
    out << "x,y\n1,2\n";
  }
  {
    NQCSVReader reader(path);
    EXPECT_EQ(reader.getTotalBytes(), 8U);
    const Read read = readAll(reader);
    EXPECT_EQ(read.rows, (Rows{{"x", "y"}, {"1", "2"}}));
    EXPECT_EQ(reader.getBytesRead(), 8U);
    NQCSVReader moved = std::move(reader); // a moved-to reader goes on where the other stood
    std::vector<std::string_view> fields;
    EXPECT_FALSE(moved.next(fields));
  }
  std::remove(path.c_str());
  for (const std::string& bad : {path, std::string("/tmp")}) { // now missing; a directory
    try {
      NQCSVReader reader(bad);
      ADD_FAILURE() << bad << " was read";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
      EXPECT_NE(e.code().value(), 0);
    }
  }
}

// A file of its own under /tmp holding `text`, removed at the end of the test.
class TempReaderFile {
public:
  explicit TempReaderFile(const std::string& text) {
    char pattern[] = "/tmp/nqcsvreader-XXXXXX";
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    path = pattern;
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  TempReaderFile(const TempReaderFile&) = delete;
  TempReaderFile& operator=(const TempReaderFile&) = delete;
  ~TempReaderFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST(NQCSVReader, LooksColumnsUpInItsHeaderAsTheTableDoes) {
  // The reader's header lookup and the table's lookup in row 0 agree on every name; the records after the header
  // come from next() with their own lines.
  struct Case {
    std::string text;
    NQCSVDialect dialect;
    std::vector<std::string> header;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> lookups;
  };
  const Case cases[] = {
      {"id,name,amount\n1,x,2\n", {}, {"id", "name", "amount"}, {{"id", 0}, {"amount", 2}, {"Amount", {}}, {"x", {}}}},
      {"a,b,a\nz\n", {}, {"a", "b", "a"}, {{"a", 0}, {"b", 1}, {"", {}}}}, // duplicates: the first
      {",x,\n1\n", {}, {"", "x", ""}, {{"", 0}, {"x", 1}}},                // empty names are names
      {"\xEF\xBB\xBF\"id\",\"n,m\"\r\n1,2\r\n", NQCSVDialect::rfc4180(), {"id", "n,m"}, {{"id", 0}, {"n,m", 1}}},
      {"\xEF\xBB\xBFid,x\n1\n", {}, {"\xEF\xBB\xBFid", "x"}, {{"id", {}}, {"\xEF\xBB\xBFid", 0}}}, // mark kept
      {"\"a\nb\",c\n1\n", {}, {"a\nb", "c"}, {{"a\nb", 0}, {"c", 1}}},
      {"only\n", {}, {"only"}, {{"only", 0}}},
      {"", {}, {}, {{"", {}}, {"a", {}}}}, // no text, no header
  };
  for (const Case& c : cases) {
    std::istringstream stream(c.text);
    NQCSVReader reader(stream, c.dialect);
    EXPECT_EQ(reader.getColumnIndex(c.lookups.front().first), std::nullopt) << "before readHeader";
    EXPECT_EQ(reader.readHeader(), !c.header.empty()) << showBytes(c.text);
    EXPECT_EQ(reader.getHeader(), c.header) << showBytes(c.text);
    const NQCSVTable table = NQCSVTable::parse(c.text, c.dialect);
    for (const auto& [name, index] : c.lookups) {
      EXPECT_EQ(reader.getColumnIndex(name), index) << showBytes(c.text) << " " << showBytes(name);
      EXPECT_EQ(reader.getColumnIndex(name), table.getColumnIndex(name)) << showBytes(c.text);
    }
    const Read rest = readAll(reader);
    const Rows all = rowsOf(table);
    EXPECT_EQ(rest.rows, all.empty() ? Rows{} : Rows(all.begin() + 1, all.end())) << showBytes(c.text);
    EXPECT_EQ(reader.getHeader(), c.header) << "kept after the records";
  }
}

TEST(NQCSVReader, RefusesAPathThatHoldsANul) {
  // Cut at its NUL, each path names a file that exists: refusing it is the only way not to open that file.
  const TempReaderFile file("a,b\n");
  const std::string paths[] = {
      file.path + std::string("\0junk", 5),
      file.path + std::string(1, '\0'),
      file.path + std::string("\0.csv", 5), // passes a check of its suffix
      std::string("\0", 1) + file.path,
  };
  for (const std::string& path : paths) {
    try {
      NQCSVReader reader(path);
      ADD_FAILURE() << showBytes(path) << " was opened";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("NQCSVReader"), std::string::npos) << e.what();
    }
  }
}

TEST(NQCSVReader, RefusesToTakeAFileThatShrankForItsEnd) {
  // The file is cut for real (truncated on disk) between two records handed out. Every whole record before the cut
  // comes out; then, instead of the record the cut runs through, or a quiet end, an error naming the file.
  const std::string tenRecords = "r0,aaaa\nr1,aaaa\nr2,aaaa\nr3,aaaa\nr4,aaaa\nr5,aaaa\nr6,aaaa\nr7,aaaa\n";
  struct Case {
    const char* what;
    std::string text;
    NQCSVDialect dialect;
    std::size_t readFirst; // records read before the cut
    std::size_t cutAt;     // the file's new size
    Rows before;           // every record handed out before the error
  };
  const Rows firstFour = {{"r0", "aaaa"}, {"r1", "aaaa"}, {"r2", "aaaa"}, {"r3", "aaaa"}};
  Rows firstFive = firstFour;
  firstFive.push_back({"r4", "aaaa"});
  const Case cases[] = {
      {"inside a record", tenRecords, {}, 2, 36, firstFour},
      {"at a record's end", tenRecords, {}, 2, 40, firstFive},
      {"before any record", tenRecords, {}, 0, 0, {}},
      {"inside quoting", "x,\"one\ntwo\nthree\"\ny\n", {}, 0, 11, {}},
      {"after CR of CR LF", "a,b\r\nc,d\r\ne,f\r\n", NQCSVDialect::rfc4180(), 0, 9, {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempReaderFile file(c.text);
    const ReaderBlock block(4); // the reader holds only a few bytes ahead of what it handed out
    NQCSVReader reader(file.path, c.dialect);
    EXPECT_EQ(reader.getTotalBytes(), c.text.size());
    Rows got;
    std::vector<std::string_view> fields;
    const auto keep = [&] {
      std::vector<std::string>& row = got.emplace_back();
      for (const std::string_view f : fields) {
        row.emplace_back(f);
      }
    };
    for (std::size_t i = 0; i != c.readFirst; ++i) {
      ASSERT_TRUE(reader.next(fields));
      keep();
    }
    std::filesystem::resize_file(file.path, c.cutAt);
    try {
      while (reader.next(fields)) {
        keep();
      }
      ADD_FAILURE() << "the end of the cut file was taken for the end of the text";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
      EXPECT_NE(std::string(e.what()).find(file.path), std::string::npos) << e.what();
    }
    EXPECT_EQ(got, c.before);
    EXPECT_THROW((void)reader.next(fields), std::system_error); // and it stays there
  }
}

TEST(NQCSVReader, TellsTheSizeOnlyWhenTheStreamKnowsIt) {
  // A stream read from its middle: the size is what is left, and the bytes read count from there.
  std::istringstream middle("skip\na,b\nc\n");
  std::string skipped;
  std::getline(middle, skipped);
  NQCSVReader fromMiddle(middle);
  EXPECT_EQ(fromMiddle.getTotalBytes(), 6U);
  EXPECT_EQ(readAll(fromMiddle).rows, (Rows{{"a", "b"}, {"c"}}));
  EXPECT_EQ(fromMiddle.getBytesRead(), 6U);

  // A stream that cannot seek (a pipe, a socket): the size is unknown, yet the text is read whole.
  struct Unseekable : std::stringbuf {
    explicit Unseekable(const std::string& text) : std::stringbuf(text, std::ios::in) {}
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios::openmode) override { return pos_type(-1); }
  } unseekable("x,y\n1,2");
  std::istream pipe(&unseekable);
  const ReaderBlock block(3);
  NQCSVReader reader(pipe);
  EXPECT_EQ(reader.getTotalBytes(), 0U);
  EXPECT_EQ(readAll(reader).rows, (Rows{{"x", "y"}, {"1", "2"}}));
  EXPECT_EQ(reader.getBytesRead(), 7U);
}

TEST(NQCSVReader, ReportsAFailingStream) {
  // A stream whose buffer throws on reading: the failure is reported, not taken for the end of the text.
  struct Failing : std::streambuf {
    int_type underflow() override { throw std::runtime_error("device gone"); }
  } failing;
  std::istream stream(&failing);
  stream.exceptions(std::ios::goodbit);
  EXPECT_THROW(NQCSVReader reader(stream), std::system_error);
}

TEST(NQCSVReader, CountsCommentLinesInItsLineNumbers) {
  NQCSVDialect dialect;
  dialect.commentPrefix = '#';
  for (const std::size_t block : {std::size_t{0}, std::size_t{2}}) {
    ReaderBlock window(block);
    std::istringstream stream("#c\na\n#d\n#e\n\"b\nb\"\n#f\nc\n");
    NQCSVReader reader(stream, dialect);
    const Read read = readAll(reader);
    EXPECT_EQ(read.rows, (Rows{{"a"}, {"b\nb"}, {"c"}}));
    EXPECT_EQ(read.lines, (std::vector<std::uint64_t>{2, 5, 8}));
  }
}

// The guard against a quote that is never closed: the reader refuses the field once it holds a little more than
// the limit, without reading the rest of the input.
TEST(NQCSVReader, StopsAtAFieldTooLongWithoutReadingTheRest) {
  class Endless : public std::streambuf {
  public:
    std::size_t handedOut = 0;

  protected:
    int_type underflow() override {
      buffer.assign(4096, 'x');
      if (handedOut == 0) {
        buffer.replace(0, 6, "a,b\n\"c");
      }
      handedOut += buffer.size();
      setg(buffer.data(), buffer.data(), buffer.data() + buffer.size());
      return traits_type::to_int_type(buffer[0]);
    }

  private:
    std::string buffer;
  };
  Endless source;
  std::istream stream(&source);
  NQCSVDialect dialect = NQCSVDialect::rfc4180();
  dialect.maxFieldSize = 100000;
  NQCSVReader reader(stream, dialect);
  std::vector<std::string_view> fields;
  ASSERT_TRUE(reader.next(fields));
  try {
    static_cast<void>(reader.next(fields));
    FAIL() << "a field without end was read";
  } catch (const NQCSVError& error) {
    EXPECT_EQ(error.getReason(), NQCSVError::Reason::FieldTooLong);
    EXPECT_EQ(error.getLine(), 2U);
    EXPECT_EQ(error.getColumn(), 1U);
  }
  EXPECT_LT(source.handedOut, std::size_t{4} << 20) << "the reader read on past the limit";
}

// The system's time zone table: tab-separated, with comment lines.
TEST(NQCSVReader, ReadsTheSystemTimeZoneTable) {
  std::string path = "/usr/share/zoneinfo/zone1970.tab";
  if (!std::ifstream(path)) {
    path = "/usr/share/zoneinfo/zone.tab";
  }
  if (!std::ifstream(path)) {
    GTEST_SKIP() << "no time zone table here (/usr/share/zoneinfo/zone1970.tab or zone.tab: package tzdata)";
  }
  const std::string text = csvtest::contents(path);
  // What the file holds by a plain reading of its lines: those that do not start with '#'.
  std::size_t records = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    records += !line.empty() && line[0] != '#' ? 1 : 0;
  }
  ASSERT_GT(records, 200U);
  NQCSVDialect dialect;
  dialect.separator = '\t';
  dialect.commentPrefix = '#';
  dialect.strict = true;
  NQCSVReader reader(path, dialect);
  std::vector<std::string_view> fields;
  std::size_t read = 0;
  bool sawAndorra = false;
  while (reader.next(fields)) {
    ++read;
    ASSERT_GE(fields.size(), 3U) << "line " << reader.getLine();
    ASSERT_LE(fields.size(), 4U) << "line " << reader.getLine();
    EXPECT_EQ(fields[0].size() % 3, 2U) << fields[0]; // country codes: "AD" or "CH,DE,LI"
    EXPECT_TRUE(fields[1].front() == '+' || fields[1].front() == '-') << fields[1];
    EXPECT_NE(fields[2].find('/'), std::string_view::npos) << fields[2];
    sawAndorra = sawAndorra || fields[2] == "Europe/Andorra";
  }
  EXPECT_EQ(read, records);
  EXPECT_TRUE(sawAndorra);
  EXPECT_EQ(NQCSVTable::parse(text, dialect).getRowCount(), records);
}

} // namespace
