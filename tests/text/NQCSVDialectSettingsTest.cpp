// The dialect's settings beside line break, mark and strictness (separator, quote rule, field limit, comment
// prefix): tables of cases, each read under both line-break modes by every reading (the wide parse, NQCSVTable,
// NQCSVReader with its default window and with a window of a few bytes), their refusals and places, the writing,
// the refusal of settings that cannot work, and real files.
#include "CsvReaderSeam.h"
#include "CsvTestSupport.h"
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvFileRead.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::ReaderBlock;

namespace {

using LineBreak = NQCSVDialect::LineBreak;
using QuoteInField = NQCSVDialect::QuoteInField;
using Rows = std::vector<std::vector<std::string>>;

// What a reading gave: the rows, or the refusal and its place.
struct Outcome {
  Rows rows;
  std::optional<NQCSVError::Reason> reason;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.reason == b.reason && (a.reason ? a.line == b.line && a.column == b.column : a.rows == b.rows);
  }
};

std::string describe(const Outcome& outcome) {
  if (outcome.reason) {
    return std::string("refused (") + NQCSVError::describe(*outcome.reason) + ") at " + std::to_string(outcome.line) +
           ":" + std::to_string(outcome.column);
  }
  std::string out;
  for (const auto& row : outcome.rows) {
    out += "[";
    for (const auto& field : row) {
      out += ::testing::PrintToString(field) + " ";
    }
    out += "] ";
  }
  return out.empty() ? "no rows" : out;
}

template <typename Read>
Outcome outcomeOf(Read&& read) {
  Outcome outcome;
  try {
    outcome.rows = read();
  } catch (const NQCSVError& error) {
    outcome.reason = error.getReason();
    outcome.line = error.getLine();
    outcome.column = error.getColumn();
  }
  return outcome;
}

// The code units of ASCII text as wide text and back.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    out.push_back(static_cast<char>(c));
  }
  return out;
}

Rows readWithReader(const std::string& text, const NQCSVDialect& dialect, std::vector<std::uint64_t>* lines = nullptr) {
  std::istringstream stream(text);
  NQCSVReader reader(stream, dialect);
  Rows rows;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    rows.emplace_back(fields.begin(), fields.end());
    if (lines != nullptr) {
      lines->push_back(reader.getLine());
    }
  }
  return rows;
}

// Every reading of `text` under `dialect`, by name.
std::vector<std::pair<const char*, Outcome>> everyReading(const std::string& text, const NQCSVDialect& dialect) {
  std::vector<std::pair<const char*, Outcome>> all;
  all.emplace_back("wide parse", outcomeOf([&] {
                     Rows rows;
                     for (const auto& row : NQCSVParser::parse(widen(text), dialect)) {
                       auto& out = rows.emplace_back();
                       for (const auto& field : row) {
                         out.push_back(narrow(field));
                       }
                     }
                     return rows;
                   }));
  all.emplace_back("NQCSVTable", outcomeOf([&] {
                     Rows rows;
                     for (const NQCSVTable::Row row : NQCSVTable::parse(text, dialect)) {
                       rows.emplace_back(row.begin(), row.end());
                     }
                     return rows;
                   }));
  all.emplace_back("NQCSVReader", outcomeOf([&] { return readWithReader(text, dialect); }));
  {
    ReaderBlock tiny(3);
    all.emplace_back("NQCSVReader, 3-byte window", outcomeOf([&] { return readWithReader(text, dialect); }));
  }
  // The file readings, in chunks and batches of a few bytes on several threads, so that records, quoting and
  // comment lines fall across their boundaries.
  const csvtest::TempDir dir;
  const std::string path = dir.path + "/text.csv";
  std::ofstream(path, std::ios::binary) << text;
  const std::size_t threshold = detail::setCsvParallelThresholdForTesting(1);
  detail::setCsvFileChunkForTesting(5);
  tbb::task_arena arena(4);
  arena.execute([&] {
    all.emplace_back("NQCSVTable::readFile, 5-byte chunks", outcomeOf([&] {
                       Rows rows;
                       for (const NQCSVTable::Row row : NQCSVTable::readFile(path, dialect)) {
                         rows.emplace_back(row.begin(), row.end());
                       }
                       return rows;
                     }));
    all.emplace_back("NQCSVReader::nextBatch, 8-byte batches", outcomeOf([&] {
                       Rows rows;
                       NQCSVReader reader(path, dialect);
                       NQCSVTable batch;
                       while (reader.nextBatch(batch, 8)) {
                         for (const NQCSVTable::Row row : batch) {
                           rows.emplace_back(row.begin(), row.end());
                         }
                       }
                       return rows;
                     }));
  });
  detail::setCsvFileChunkForTesting(0);
  detail::setCsvParallelThresholdForTesting(threshold);
  return all;
}

// The text with each LF made CR LF, and the rows with the same change in their fields: what the text under CR LF
// as one line break must give.
std::string crLfText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::function<void(NQCSVDialect&)> set;
  std::string text; // LF as its line break
  Rows rows;        // when it reads
  std::optional<NQCSVError::Reason> reason = std::nullopt;
  std::size_t line = 0;
  std::size_t column = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<Case> {};

TEST_P(Settings, EveryReadingGivesTheRowsOrTheRefusalUnderBothLineBreakModes) {
  const Case& c = GetParam();
  for (const LineBreak mode : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
    for (const bool strict : {false, true}) {
      NQCSVDialect dialect;
      dialect.lineBreak = mode;
      dialect.strict = strict;
      c.set(dialect);
      const bool crLf = mode == LineBreak::CrLfAsOne;
      Outcome expected;
      expected.reason = c.reason;
      expected.line = c.line;
      expected.column = c.column;
      for (const auto& row : c.rows) {
        auto& out = expected.rows.emplace_back();
        for (const auto& field : row) {
          out.push_back(crLf ? crLfText(field) : field);
        }
      }
      if (!c.reason && dialect.strict && c.name[0] == '~') {
        continue; // a lenient repair: strict reading refuses it (the strict cases say where)
      }
      if (c.reason && !dialect.strict && *c.reason != NQCSVError::Reason::FieldTooLong) {
        continue; // a strict refusal: the lenient reading repairs it
      }
      const std::string text = crLf ? crLfText(c.text) : c.text;
      for (const auto& [reading, outcome] : everyReading(text, dialect)) {
        EXPECT_EQ(outcome, expected) << reading << (crLf ? ", CR LF" : ", LF") << (strict ? ", strict" : "") << ": "
                                     << describe(outcome) << " instead of " << describe(expected);
      }
    }
  }
}

const auto separator = [](char unit) { return [unit](NQCSVDialect& d) { d.separator = unit; }; };
const auto literal = [](NQCSVDialect& d) { d.quoteInField = QuoteInField::Literal; };
const auto comments = [](char prefix) { return [prefix](NQCSVDialect& d) { d.commentPrefix = prefix; }; };
const auto limit = [](std::size_t units) { return [units](NQCSVDialect& d) { d.maxFieldSize = units; }; };
const auto both = [](auto a, auto b) {
  return [a, b](NQCSVDialect& d) {
    a(d);
    b(d);
  };
};

// A name that starts with `~` is a text the lenient reading repairs, which strict reading refuses.
const Case separatorCases[] = {
    {"Semicolon", separator(';'), "a;b\nc;d", {{"a", "b"}, {"c", "d"}}},
    {"CommaIsTextUnderSemicolon", separator(';'), "a,b;c\n", {{"a,b", "c"}}},
    {"Tab", separator('\t'), "a\tb\t\n\tc", {{"a", "b", ""}, {"", "c"}}},
    {"QuotedSemicolon", separator(';'), "\"x;y\";z\n\"\";", {{"x;y", "z"}, {"", ""}}},
    {"Pipe", separator('|'), "a|\"b|\nc\"\n|", {{"a", "b|\nc"}, {"", ""}}},
    {"SpaceSeparator", separator(' '), "a  b\n", {{"a", "", "b"}}},
    {"TrailingSeparatorIsAnEmptyField", separator(';'), "a;", {{"a", ""}}},
};

const Case quoteRuleCases[] = {
    {"~StrayQuoteIsText", literal, "a,12\",b\nc", {{"a", "12\"", "b"}, {"c"}}},
    {"~QuotesInsideAFieldAreText", literal, "x\"y\"z,b", {{"x\"y\"z", "b"}}},
    {"QuotedFieldAsBefore", literal, "\"a,b\",\"c\"\"d\"\n", {{"a,b", "c\"d"}}},
    {"~QuoteAfterClosingIsDropped", literal, "\"ab\"x\"y,c", {{"ab", "c"}}},
    {"~SpaceBeforeQuoteMakesItText", literal, " \"a\",b", {{" \"a\"", "b"}}},
    {"~LineBreakAfterStrayQuoteEndsTheRow", literal, "1,2\"\n3,4\n", {{"1", "2\""}, {"3", "4"}}},
    {"~OpensQuotingByDefault", [](NQCSVDialect&) {}, "a,12\",b\nc", {{"a", ",b\nc"}}},
    {"StrayQuoteRefused", literal, "a,12\",b", {}, NQCSVError::Reason::QuoteInUnquotedField, 1, 5},
    {"StrayQuoteRefusedOnLineTwo", literal, "a\nbc\"", {}, NQCSVError::Reason::QuoteInUnquotedField, 2, 3},
    {"TextAfterClosingRefused", literal, "\"a\"b", {}, NQCSVError::Reason::TextAfterClosingQuote, 1, 4},
};

const Case commentCases[] = {
    {"SkipsWholeLines", comments('#'), "#c\na,b\n#d,\"e\nf", {{"a", "b"}, {"f"}}},
    {"OnlyAtALineStart", comments('#'), "a,#b\n #x\n", {{"a", "#b"}, {" #x"}}},
    {"NotInsideQuoting", comments('#'), "\"x\n#y\",z\n", {{"x\n#y", "z"}}},
    {"OnlyComments", comments('#'), "#a\n#b\n", {}},
    {"CommentAtTheEnd", comments('#'), "a\n#c", {{"a"}}},
    {"CommentWithASeparatorAtTheEnd", comments('#'), "a\n#c,", {{"a"}}},
    {"EmptyCommentLine", comments('#'), "#\na", {{"a"}}},
    {"QuoteInCommentOpensNothing", comments('#'), "#\"\na\n", {{"a"}}},
    {"OtherPrefix", both(comments(';'), separator('\t')), ";x\ta\nb\tc", {{"b", "c"}}},
    {"WithLiteralQuotes", both(comments('#'), literal), "#\"\n\"a\nb\"\n", {{"a\nb"}}},
    {"CountsAsALine", comments('#'), "#c\n#d\nab\"", {}, NQCSVError::Reason::QuoteInUnquotedField, 3, 3},
    {"CountsAsALineAfterQuoting",
     comments('#'),
     "\"a\nb\"\n#c\nx\"",
     {},
     NQCSVError::Reason::QuoteInUnquotedField,
     4,
     2},
};

const Case limitCases[] = {
    {"AtTheLimit", limit(3), "abc,de\n\"x\"\"y\"", {{"abc", "de"}, {"x\"y"}}},
    {"OneOver", limit(3), "abcd", {}, NQCSVError::Reason::FieldTooLong, 1, 1},
    {"QuotedOver", limit(3), "a,\"x\"\"yz\"", {}, NQCSVError::Reason::FieldTooLong, 1, 3},
    {"OnALaterLine", limit(3), "a,b\nccc,dddd", {}, NQCSVError::Reason::FieldTooLong, 2, 5},
    {"UnclosedQuoting", limit(4), "id,\"never closed\nand more\n", {}, NQCSVError::Reason::FieldTooLong, 1, 4},
    {"AfterAComment",
     both(limit(2), comments('#')),
     "#long comment\nab,cde",
     {},
     NQCSVError::Reason::FieldTooLong,
     2,
     4},
    {"~QuoteAfterTextStartsTheFieldAgain", limit(3), "~\"abc\"", {{"abc"}}},
    {"~DroppedTextDoesNotCount", limit(2), "\"ab\"cdef", {{"ab"}}},
    {"UnderSemicolon", both(limit(2), separator(';')), "a,b;c", {}, NQCSVError::Reason::FieldTooLong, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Separator, Settings, ::testing::ValuesIn(separatorCases),
                         [](const auto& info) { return std::string(info.param.name + (info.param.name[0] == '~')); });
INSTANTIATE_TEST_SUITE_P(QuoteInField, Settings, ::testing::ValuesIn(quoteRuleCases),
                         [](const auto& info) { return std::string(info.param.name + (info.param.name[0] == '~')); });
INSTANTIATE_TEST_SUITE_P(CommentPrefix, Settings, ::testing::ValuesIn(commentCases),
                         [](const auto& info) { return std::string(info.param.name + (info.param.name[0] == '~')); });
INSTANTIATE_TEST_SUITE_P(MaxFieldSize, Settings, ::testing::ValuesIn(limitCases),
                         [](const auto& info) { return std::string(info.param.name + (info.param.name[0] == '~')); });

TEST(NQCSVDialectSettings, TheReaderCountsCommentLinesInItsLineNumbers) {
  NQCSVDialect dialect;
  dialect.commentPrefix = '#';
  for (const std::size_t block : {std::size_t{0}, std::size_t{2}}) {
    ReaderBlock window(block);
    std::vector<std::uint64_t> lines;
    const Rows rows = readWithReader("#c\na\n#d\n#e\n\"b\nb\"\n#f\nc\n", dialect, &lines);
    EXPECT_EQ(rows, (Rows{{"a"}, {"b\nb"}, {"c"}}));
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{2, 5, 8}));
  }
}

// The guard against a quote that is never closed: the reader refuses the field once it holds a little more than
// the limit, without reading the rest of the input.
TEST(NQCSVDialectSettings, TheReaderStopsAtAFieldTooLongWithoutReadingTheRest) {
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

struct ComposeCase {
  const char* name;
  std::function<void(NQCSVDialect&)> set;
  Rows rows;
  std::string text; // under EachCrAndLf
};

void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class ComposeSettings : public ::testing::TestWithParam<ComposeCase> {};

NQCSVParser::Table wideTable(const Rows& rows) {
  NQCSVParser::Table table;
  for (const auto& row : rows) {
    auto& out = table.emplace_back();
    for (const auto& field : row) {
      out.push_back(widen(field));
    }
  }
  return table;
}

TEST_P(ComposeSettings, BothComposersWriteTheTextAndReadItBack) {
  const ComposeCase& c = GetParam();
  NQCSVDialect dialect;
  c.set(dialect);
  EXPECT_EQ(narrow(NQCSVParser::compose(wideTable(c.rows), dialect)), c.text);
  std::string utf8;
  for (const auto& row : c.rows) {
    for (std::size_t f = 0; f != row.size(); ++f) {
      utf8 += (f == 0 ? "" : "\x1F") + row[f];
    }
    utf8 += "\n";
  }
  NQCSVDialect unitSeparated; // the rows into a table through a separator none of them holds
  unitSeparated.separator = '\x1F';
  unitSeparated.quoteInField = QuoteInField::Literal;
  const NQCSVTable table = NQCSVTable::parse(utf8, unitSeparated);
  const std::string text = NQCSVTable::compose(table, dialect);
  EXPECT_EQ(text, c.text);
  Rows back;
  for (const NQCSVTable::Row row : NQCSVTable::parse(text, dialect)) {
    back.emplace_back(row.begin(), row.end());
  }
  EXPECT_EQ(back, c.rows);
}

const ComposeCase composeCases[] = {
    {"SemicolonQuotesItsSeparatorOnly", separator(';'), {{"a;b", "c,d", "e"}}, "\"a;b\";c,d;e"},
    {"TabQuotesTabs", separator('\t'), {{"a\tb", "c"}, {"d", ""}}, "\"a\tb\"\tc\nd\t"},
    {"CommentPrefixQuotesARowsFirstField", comments('#'), {{"#x", "#y"}, {"z", "#"}}, "\"#x\",#y\nz,#"},
    {"LiteralRuleWritesQuotesQuoted", literal, {{"12\"", "a"}}, "\"12\"\"\",a"},
};

INSTANTIATE_TEST_SUITE_P(Table, ComposeSettings, ::testing::ValuesIn(composeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random tables written and read back under random settings: the same rows (those with fields).
TEST(NQCSVDialectSettings, ComposedTablesReadBackUnderEverySetting) {
  std::mt19937 random(31);
  static const char units[] = {'a', ',', ';', '\t', '"', '\n', '\r', '#', ' '};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof units - 1);
  for (int round = 0; round != 3000; ++round) {
    NQCSVDialect dialect;
    dialect.lineBreak = round % 2 == 0 ? LineBreak::EachCrAndLf : LineBreak::CrLfAsOne;
    dialect.separator = ",;\t"[round % 3];
    dialect.quoteInField = round % 4 < 2 ? QuoteInField::OpensQuoting : QuoteInField::Literal;
    dialect.commentPrefix = round % 5 < 2 ? '#' : '\0';
    NQCSVParser::Table table(random() % 6);
    for (auto& row : table) {
      row.resize(1 + random() % 3);
      for (auto& field : row) {
        field.resize(random() % 5);
        for (wchar_t& c : field) {
          c = static_cast<wchar_t>(units[pick(random)]);
        }
      }
    }
    const std::wstring text = NQCSVParser::compose(table, dialect);
    dialect.strict = true; // what the writing writes, strict reading accepts
    ASSERT_EQ(NQCSVParser::parse(text, dialect), table) << csvtest::show(text);
  }
}

TEST(NQCSVDialectSettings, RefusesSettingsThatCannotWorkWhereverTheDialectIsUsed) {
  std::vector<NQCSVDialect> refused;
  for (const char unit : {'"', '\r', '\n', '\x80', '\xFF'}) {
    NQCSVDialect bad;
    bad.separator = unit;
    refused.push_back(bad);
    bad = NQCSVDialect();
    bad.commentPrefix = unit;
    refused.push_back(bad);
  }
  NQCSVDialect same;
  same.separator = ';';
  same.commentPrefix = ';';
  refused.push_back(same);
  for (const NQCSVDialect& dialect : refused) {
    EXPECT_THROW(dialect.validate(), std::invalid_argument);
    EXPECT_THROW(NQCSVParser::parse(L"a", dialect), std::invalid_argument);
    EXPECT_THROW(NQCSVParser::compose({{L"a"}}, dialect), std::invalid_argument);
    EXPECT_THROW(NQCSVTable::parse("a", dialect), std::invalid_argument);
    EXPECT_THROW(NQCSVTable::compose(NQCSVTable::parse("a"), dialect), std::invalid_argument);
    std::istringstream stream("a");
    const auto open = [&] { NQCSVReader reader(stream, dialect); };
    EXPECT_THROW(open(), std::invalid_argument);
  }
  for (const char unit : {',', ';', '\t', '|', ' ', '\0', '\x7F'}) {
    NQCSVDialect good;
    good.separator = unit;
    EXPECT_NO_THROW(good.validate());
    good.commentPrefix = unit == '#' ? '!' : '#';
    EXPECT_NO_THROW(good.validate());
  }
}

TEST(NQCSVDialectSettings, DialectsDifferInEachSetting) {
  const NQCSVDialect plain;
  std::vector<NQCSVDialect> changed(4, plain);
  changed[0].separator = ';';
  changed[1].quoteInField = QuoteInField::Literal;
  changed[2].maxFieldSize = 1;
  changed[3].commentPrefix = '#';
  for (const NQCSVDialect& other : changed) {
    EXPECT_NE(other, plain);
    EXPECT_FALSE(other == plain);
    EXPECT_EQ(other, NQCSVDialect(other));
  }
}

// ---- Real files

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::string dataDir = TARNNQ_TEXT_TEST_DATA;

// The system's time zone table: tab-separated, with comment lines.
TEST(NQCSVDialectSettings, ReadsTheSystemTimeZoneTable) {
  std::string path = "/usr/share/zoneinfo/zone1970.tab";
  if (!std::ifstream(path)) {
    path = "/usr/share/zoneinfo/zone.tab";
  }
  if (!std::ifstream(path)) {
    GTEST_SKIP() << "no time zone table here (/usr/share/zoneinfo/zone1970.tab or zone.tab: package tzdata)";
  }
  const std::string text = readFile(path);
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

// A price list as spreadsheet programs in decimal-comma countries write it (written by the script beside it).
TEST(NQCSVDialectSettings, ReadsASemicolonFileWithDecimalCommas) {
  const std::string text = readFile(dataDir + "/semicolon_decimal_comma.csv");
  ASSERT_FALSE(text.empty());
  NQCSVDialect dialect = NQCSVDialect::rfc4180();
  dialect.separator = ';';
  dialect.strict = true;
  const NQCSVTable table = NQCSVTable::parse(text, dialect);
  ASSERT_EQ(table.getRowCount(), 301U);
  EXPECT_EQ(table.getColumnIndex("Preis"), std::optional<std::size_t>(1));
  const char* const notes[] = {"", "gut; billig", "Gr\303\266\303\237e \"M\"", "Lager 3"};
  for (std::size_t i = 1; i != table.getRowCount(); ++i) {
    ASSERT_EQ(table.getFieldCount(i), 4U);
    EXPECT_EQ(table.getField(i, 0), "Artikel " + std::to_string(i));
    double price = 0;
    double amount = 0;
    ASSERT_TRUE(NQCSVImportHelper::readDouble(table.getField(i, 1), price, ','));
    ASSERT_TRUE(NQCSVImportHelper::readDouble(table.getField(i, 2), amount, ','));
    EXPECT_EQ(price, static_cast<double>(i) * 1.25);
    EXPECT_EQ(amount, static_cast<double>(i) * 0.5 - 100);
    EXPECT_EQ(table.getField(i, 3), notes[i % 4]);
  }
}

std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i != field.size(); ++i) {
    if (field[i] == '\\' && i + 1 != field.size()) {
      const char c = field[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += field[i];
    }
  }
  return out;
}

// One field typed as `12"` in an otherwise ordinary file: under rfc4180() every reading gives every record, each
// exactly as Python's csv module reads it (its records, written beside the file by the same script).
TEST(NQCSVDialectSettings, AStrayQuoteUnderRfc4180GivesEveryRecordAsPythonReadsIt) {
  const std::string text = readFile(dataDir + "/stray_quote.csv");
  Rows expected;
  std::istringstream lines(readFile(dataDir + "/stray_quote.expected"));
  for (std::string line; std::getline(lines, line);) {
    auto& row = expected.emplace_back();
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      row.push_back(unescape(line.substr(from, tab - from)));
      from = tab + 1;
    }
    row.push_back(unescape(line.substr(from)));
  }
  ASSERT_EQ(expected.size(), 401U);
  ASSERT_EQ(expected[39][4], "12\"");
  Outcome want;
  want.rows = expected;
  for (const auto& [reading, outcome] : everyReading(text, NQCSVDialect::rfc4180())) {
    EXPECT_EQ(outcome, want) << reading << ": " << outcome.rows.size() << " records";
  }
  // Large enough to be cut, with the threshold forced low and threads to work: the parallel readings agree.
  const std::size_t before = detail::setCsvParallelThresholdForTesting(64);
  tbb::task_arena arena(4);
  arena.execute([&] {
    for (const auto& [reading, outcome] : everyReading(text, NQCSVDialect::rfc4180())) {
      EXPECT_EQ(outcome, want) << reading << " in parallel: " << outcome.rows.size() << " records";
    }
  });
  detail::setCsvParallelThresholdForTesting(before);
}

} // namespace
