#include "CsvTestSupport.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::show;

namespace {

using Table = NQCSVParser::Table;
using LineBreak = NQCSVDialect::LineBreak;

const NQCSVDialect crLf{LineBreak::CrLfAsOne, false, false};
const NQCSVDialect bomSkipped{LineBreak::EachCrAndLf, true, false};
const NQCSVDialect strict{LineBreak::EachCrAndLf, false, true};
const NQCSVDialect strictCrLf{LineBreak::CrLfAsOne, true, true};

std::string showDialect(const NQCSVDialect& d) {
  return std::string(d.lineBreak == LineBreak::CrLfAsOne ? "CrLfAsOne" : "EachCrAndLf") +
         (d.skipByteOrderMark ? "+bom" : "") + (d.strict ? "+strict" : "");
}

TEST(NQCSVDialect, DefaultsToTheLibrarysOwnFormat) {
  const NQCSVDialect d;
  EXPECT_EQ(d.lineBreak, LineBreak::EachCrAndLf);
  EXPECT_FALSE(d.skipByteOrderMark);
  EXPECT_FALSE(d.strict);
  EXPECT_EQ(d.separator, ',');
  EXPECT_EQ(d.quoteInField, NQCSVDialect::QuoteInField::OpensQuoting);
  EXPECT_EQ(d.maxFieldSize, 0U);
  EXPECT_EQ(d.commentPrefix, '\0');
  NQCSVDialect rfc{LineBreak::CrLfAsOne, true, false};
  rfc.quoteInField = NQCSVDialect::QuoteInField::Literal;
  EXPECT_EQ(NQCSVDialect::rfc4180(), rfc);
  EXPECT_NE(NQCSVDialect::rfc4180(), (NQCSVDialect{LineBreak::CrLfAsOne, true, false}));
}

struct DialectParseCase {
  NQCSVDialect dialect;
  std::wstring text;
  Table rows;
};

void PrintTo(const DialectParseCase& c, std::ostream* os) {
  *os << showDialect(c.dialect) << " " << show(c.text) << " -> " << show(c.rows);
}

class DialectParseTable : public ::testing::TestWithParam<DialectParseCase> {};

TEST_P(DialectParseTable, ReadsTheTextUnderTheDialect) {
  const DialectParseCase& c = GetParam();
  const Table table = NQCSVParser::parse(c.text, c.dialect);
  EXPECT_EQ(table, c.rows) << showDialect(c.dialect) << " " << show(c.text) << " gave " << show(table);
}

const std::wstring bom(1, L'\xFEFF');

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, DialectParseTable,
    ::testing::Values(DialectParseCase{crLf, L"a,b\r\n", {{L"a", L"b"}}},                  // no empty row after it
                      DialectParseCase{crLf, L"a,b\r\nc", {{L"a", L"b"}, {L"c"}}},         //
                      DialectParseCase{crLf, L"\r\n", {{L""}}},                            // one empty line
                      DialectParseCase{crLf, L"\r\n\r\n", {{L""}, {L""}}},                 //
                      DialectParseCase{crLf, L"a\rb", {{L"a"}, {L"b"}}},                   // a lone CR breaks too
                      DialectParseCase{crLf, L"a\nb", {{L"a"}, {L"b"}}},                   // and a lone LF
                      DialectParseCase{crLf, L"a\r\rb", {{L"a"}, {L""}, {L"b"}}},          //
                      DialectParseCase{crLf, L"a\n\r\nb", {{L"a"}, {L""}, {L"b"}}},        // LF, then CR LF
                      DialectParseCase{crLf, L"a\r", {{L"a"}}},                            //
                      DialectParseCase{crLf, L"a,\r\n", {{L"a", L""}}},                    //
                      DialectParseCase{crLf, L"\"x\r\ny\"\r\nz", {{L"x\r\ny"}, {L"z"}}},   // quoted CR LF is text
                      DialectParseCase{crLf, L"\"a\"\r\n\"\"\r\n", {{L"a"}, {L""}}},       //
                      DialectParseCase{crLf, bom + L"a", {{bom + L"a"}}},                  // the mark stays
                      DialectParseCase{NQCSVDialect{}, L"a,b\r\n", {{L"a", L"b"}, {L""}}}, // the default: two
                      DialectParseCase{NQCSVDialect{}, L"a\r\rb", {{L"a"}, {L""}, {L"b"}}}));

INSTANTIATE_TEST_SUITE_P(
    ByteOrderMark, DialectParseTable,
    ::testing::Values(DialectParseCase{bomSkipped, bom + L"a,b", {{L"a", L"b"}}},         //
                      DialectParseCase{bomSkipped, bom, {}},                              // nothing else
                      DialectParseCase{bomSkipped, bom + L",", {{L"", L""}}},             //
                      DialectParseCase{bomSkipped, bom + bom + L"a", {{bom + L"a"}}},     // only one mark
                      DialectParseCase{bomSkipped, L"a" + bom, {{L"a" + bom}}},           // only at the start
                      DialectParseCase{bomSkipped, L"\"" + bom + L"a\"", {{bom + L"a"}}}, // quoted: kept
                      DialectParseCase{bomSkipped, L"a\r\n", {{L"a"}, {L""}}},            // CR LF still two
                      DialectParseCase{
                          NQCSVDialect::rfc4180(), bom + L"h1,h2\r\n1,2\r\n", {{L"h1", L"h2"}, {L"1", L"2"}}},
                      DialectParseCase{NQCSVDialect{}, bom + L"a,b", {{bom + L"a", L"b"}}}));

// Strict reading accepts every text that has no repair to make, and reads it as the lenient reading does.
INSTANTIATE_TEST_SUITE_P(StrictAccepts, DialectParseTable,
                         ::testing::Values(DialectParseCase{strict, L"", {}}, //
                                           DialectParseCase{
                                               strict, L"a,\"b,c\"\n\"\"\"\",", {{L"a", L"b,c"}, {L"\"", L""}}},
                                           DialectParseCase{strict, L"\"a\"", {{L"a"}}},            //
                                           DialectParseCase{strict, L"\"\"", {{L""}}},              //
                                           DialectParseCase{strict, L"a b,\t", {{L"a b", L"\t"}}},  //
                                           DialectParseCase{strict, L"\"a\"\r\n", {{L"a"}, {L""}}}, //
                                           DialectParseCase{strictCrLf, bom + L"\"a\"\r\nb", {{L"a"}, {L"b"}}}));

struct StrictCase {
  NQCSVDialect dialect;
  std::wstring text;
  NQCSVError::Reason reason;
  std::size_t line;
  std::size_t column;
};

void PrintTo(const StrictCase& c, std::ostream* os) { *os << showDialect(c.dialect) << " " << show(c.text); }

class StrictTable : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTable, RefusesWhatTheLenientReadingRepairsAndSaysWhere) {
  const StrictCase& c = GetParam();
  try {
    const Table table = NQCSVParser::parse(c.text, c.dialect);
    ADD_FAILURE() << show(c.text) << " was accepted as " << show(table);
  } catch (const NQCSVError& e) {
    EXPECT_EQ(e.getReason(), c.reason) << e.what();
    EXPECT_EQ(e.getLine(), c.line) << e.what();
    EXPECT_EQ(e.getColumn(), c.column) << e.what();
    const std::string place = "line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    EXPECT_NE(std::string(e.what()).find(place), std::string::npos) << e.what();
  }
  // The lenient reading of the same text repairs it without a word.
  NQCSVDialect lenient = c.dialect;
  lenient.strict = false;
  EXPECT_NO_THROW(NQCSVParser::parse(c.text, lenient));
}

using Reason = NQCSVError::Reason;

INSTANTIATE_TEST_SUITE_P(
    Errors, StrictTable,
    ::testing::Values(StrictCase{strict, L"x\"a\",c", Reason::QuoteInUnquotedField, 1, 2},      //
                      StrictCase{strict, L"a,b\nc,d\"", Reason::QuoteInUnquotedField, 2, 4},    //
                      StrictCase{strict, L"a\"\"b", Reason::QuoteInUnquotedField, 1, 2},        //
                      StrictCase{strict, L"\"a\"b,c", Reason::TextAfterClosingQuote, 1, 4},     //
                      StrictCase{strict, L" \"a\"", Reason::QuoteInUnquotedField, 1, 2},        // a space before
                      StrictCase{strict, L"\"a\" ,b", Reason::TextAfterClosingQuote, 1, 4},     // a space after
                      StrictCase{strict, L"\"ab\" \"c\"", Reason::TextAfterClosingQuote, 1, 5}, //
                      StrictCase{strict, L"a\n\"b\nc\"x", Reason::TextAfterClosingQuote, 3, 3}, // lines in quotes
                      StrictCase{strict, L"\"abc", Reason::UnclosedQuote, 1, 1},                //
                      StrictCase{strict, L"a\r\nb,\"c,\nd", Reason::UnclosedQuote, 3, 3},       // CR LF: 2 lines
                      StrictCase{strict, L"\"ab\"\"", Reason::UnclosedQuote, 1, 1},             //
                      StrictCase{strictCrLf, L"a\r\nb,\"c,\nd", Reason::UnclosedQuote, 2, 3},   // CR LF: 1 line
                      StrictCase{strictCrLf, L"a\r\rb\"", Reason::QuoteInUnquotedField, 3, 2},  //
                      // The skipped mark is not counted in the column.
                      StrictCase{strictCrLf, bom + L"ab\"", Reason::QuoteInUnquotedField, 1, 3},
                      StrictCase{NQCSVDialect{LineBreak::EachCrAndLf, false, true}, bom + L"ab\"",
                                 Reason::QuoteInUnquotedField, 1, 4}));

struct DialectComposeCase {
  NQCSVDialect dialect;
  Table rows;
  std::wstring text;
};

void PrintTo(const DialectComposeCase& c, std::ostream* os) {
  *os << showDialect(c.dialect) << " " << show(c.rows) << " -> " << show(c.text);
}

class DialectComposeTable : public ::testing::TestWithParam<DialectComposeCase> {};

TEST_P(DialectComposeTable, WritesTheTableUnderTheDialectAndReadsItBack) {
  const DialectComposeCase& c = GetParam();
  EXPECT_EQ(NQCSVParser::compose(c.rows, c.dialect), c.text) << show(c.rows);
  Table withFields;
  for (const auto& row : c.rows) {
    if (!row.empty()) {
      withFields.push_back(row);
    }
  }
  EXPECT_EQ(NQCSVParser::parse(c.text, c.dialect), withFields) << show(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DialectComposeTable,
    ::testing::Values(DialectComposeCase{crLf, {}, L""},                                 //
                      DialectComposeCase{crLf, {{L"a", L"b"}, {L"c"}}, L"a,b\r\nc\r\n"}, // after every row
                      DialectComposeCase{crLf, {{L""}}, L"\r\n"},                        // an empty line
                      DialectComposeCase{crLf, {{L"a"}, {L""}}, L"a\r\n\r\n"},           //
                      DialectComposeCase{crLf, {{L"a"}, {}, {L"b"}}, L"a\r\nb\r\n"},     //
                      DialectComposeCase{crLf, {{L"x\r\ny", L"p\"q"}}, L"\"x\r\ny\",\"p\"\"q\"\r\n"},
                      DialectComposeCase{bomSkipped, {{bom + L"a", bom}}, L"\"" + bom + L"a\"," + bom},
                      DialectComposeCase{bomSkipped, {{L""}, {bom}}, L"\n" + bom}, // not the text's first field
                      DialectComposeCase{NQCSVDialect::rfc4180(), {{bom}}, L"\"" + bom + L"\"\r\n"},
                      DialectComposeCase{NQCSVDialect{}, {{L"a"}, {L""}}, L"a\n\"\""}, // the default's rule
                      DialectComposeCase{strict, {{L"a b", L""}}, L"a b,"}));

// Fields built from the code units that matter to the format, plus spaces, a byte-order mark and non-ASCII.
Table randomTable(std::mt19937& random) {
  static const wchar_t alphabet[] = {L'a', L',', L'"', L'\n', L'\r', L' ', L'\xFEFF', L'\xE9'};
  std::uniform_int_distribution<int> rows(1, 5), fields(1, 4), length(0, 5);
  std::uniform_int_distribution<std::size_t> unit(0, std::size(alphabet) - 1);
  Table table(static_cast<std::size_t>(rows(random)));
  for (auto& row : table) {
    row.resize(static_cast<std::size_t>(fields(random)));
    for (auto& field : row) {
      for (int n = length(random); n > 0; --n) {
        field += alphabet[unit(random)];
      }
    }
  }
  return table;
}

TEST(NQCSVDialect, ComposedTablesReadBackUnderEveryDialectAndPassStrictReading) {
  std::mt19937 random(20261223);
  for (const LineBreak lineBreak : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
    for (const bool skip : {false, true}) {
      const NQCSVDialect dialect{lineBreak, skip, false};
      const NQCSVDialect strictToo{lineBreak, skip, true};
      for (int i = 0; i < 5000; ++i) {
        const Table table = randomTable(random);
        const std::wstring text = NQCSVParser::compose(table, dialect);
        ASSERT_EQ(NQCSVParser::parse(text, dialect), table) << showDialect(dialect) << " " << show(text);
        ASSERT_EQ(NQCSVParser::parse(text, strictToo), table) << showDialect(strictToo) << " " << show(text);
      }
    }
  }
}

TEST(NQCSVDialect, StrictReadingEitherRefusesOrAgreesWithTheLenientOne) {
  static const wchar_t alphabet[] = {L'a', L',', L'"', L'"', L'\n', L'\r', L' '};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> unit(0, std::size(alphabet) - 1);
  for (int i = 0; i < 20000; ++i) {
    std::wstring text;
    for (int n = length(random); n > 0; --n) {
      text += alphabet[unit(random)];
    }
    for (const LineBreak lineBreak : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
      const Table lenient = NQCSVParser::parse(text, NQCSVDialect{lineBreak, false, false});
      try {
        ASSERT_EQ(NQCSVParser::parse(text, NQCSVDialect{lineBreak, false, true}), lenient) << show(text);
      } catch (const NQCSVError& e) {
        ASSERT_GE(e.getLine(), 1U);
        ASSERT_GE(e.getColumn(), 1U);
      }
    }
  }
}

// The overloads with a default dialect are the plain calls: the same table for every text (byte-order marks, CR
// LF, stray quotes and all) and the same text for every table (rows without fields and single empty fields too).
TEST(NQCSVDialect, ADefaultDialectReadsAndWritesExactlyAsThePlainCalls) {
  static const wchar_t alphabet[] = {L'a', L',', L'"', L'"', L'\n', L'\r', L' ', L'\xFEFF', L'\0'};
  std::mt19937 random(16);
  std::uniform_int_distribution<int> length(0, 16);
  std::uniform_int_distribution<std::size_t> unit(0, std::size(alphabet) - 1);
  std::bernoulli_distribution emptyRow(0.2);
  for (int i = 0; i < 20000; ++i) {
    std::wstring text;
    for (int n = length(random); n > 0; --n) {
      text += alphabet[unit(random)];
    }
    ASSERT_EQ(NQCSVParser::parse(text, NQCSVDialect{}), NQCSVParser::parse(text)) << show(text);
    Table table = randomTable(random);
    if (emptyRow(random)) {
      table.insert(table.begin() + static_cast<std::ptrdiff_t>(table.size() / 2), NQCSVParser::Row{});
    }
    ASSERT_EQ(NQCSVParser::compose(table, NQCSVDialect{}), NQCSVParser::compose(table)) << show(table);
  }
}

// Building and comparing dialects cannot fail.
static_assert(noexcept(NQCSVDialect::rfc4180()), "rfc4180 throws nothing");
static_assert(noexcept(NQCSVDialect{} == NQCSVDialect{}), "== throws nothing");
static_assert(noexcept(NQCSVDialect{} != NQCSVDialect{}), "!= throws nothing");

} // namespace
