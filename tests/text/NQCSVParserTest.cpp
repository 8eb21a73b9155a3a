#include "CsvTestSupport.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVParser.h>

#include <support/ManyThreads.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;
using csvtest::show;

namespace {

using Table = NQCSVParser::Table;

struct ParseCase {
  std::wstring text;
  Table rows;
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << show(c.text) << " -> " << show(c.rows); }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsTheTextIntoRowsOfFields) {
  const ParseCase &c = GetParam();
  const Table table = NQCSVParser::parse(c.text);
  EXPECT_EQ(table, c.rows) << "text " << show(c.text) << " gave " << show(table);
}

const wchar_t bom = L'\xFEFF';

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseTable,
    ::testing::Values(ParseCase{L"", {}},                              //
                      ParseCase{L"a", {{L"a"}}},                       //
                      ParseCase{L"a,b", {{L"a", L"b"}}},               //
                      ParseCase{L"a,b\n", {{L"a", L"b"}}},             // a final line break starts no row
                      ParseCase{L"a,b\nc", {{L"a", L"b"}, {L"c"}}},    //
                      ParseCase{L"a\rb", {{L"a"}, {L"b"}}},            // CR alone ends a row
                      ParseCase{L"a\n\nb", {{L"a"}, {L""}, {L"b"}}},   // an empty line is one empty field
                      ParseCase{L"\n", {{L""}}},                       //
                      ParseCase{L",", {{L"", L""}}},                   //
                      ParseCase{L"a,b,", {{L"a", L"b", L""}}},         // a final comma gives an empty field
                      ParseCase{L"a,b,\n", {{L"a", L"b", L""}}},       //
                      ParseCase{L"a,\nb", {{L"a", L""}, {L"b"}}},      //
                      ParseCase{L"a,\"\",b", {{L"a", L"", L"b"}}},     //
                      ParseCase{L"a,\"\"\n", {{L"a", L""}}},           //
                      ParseCase{L"\"a\"\"b\"", {{L"a\"b"}}},           // a doubled quote is one quote
                      ParseCase{L"\"\"\"\"", {{L"\""}}},               //
                      ParseCase{L"\"a,b\nc\",d", {{L"a,b\nc", L"d"}}}, // comma and LF inside quoting
                      ParseCase{L"\"a\rb\",c", {{L"a\rb", L"c"}}},     // CR inside quoting
                      ParseCase{L" a , b ", {{L" a ", L" b "}}},       // white space is kept
                      ParseCase{L"\t1\t", {{L"\t1\t"}}},               //
                      ParseCase{L"a\0b,c"s, {{L"a\0b"s, L"c"}}},       // NUL is ordinary
                      ParseCase{L"\"abc", {{L"abc"}}},                 // unclosed quoting runs to the end
                      ParseCase{L"\"a,", {{L"a,"}}},                   //
                      ParseCase{L"\"ab\"\"", {{L"ab\""}}},             // still open at the end
                      ParseCase{L"\"a\n", {{L"a\n"}}},                 //
                      ParseCase{L"\xD800\xDC00,\xFFFF", {{L"\xD800\xDC00", L"\xFFFF"}}}, // nothing is decoded
                      // A quoted field that ends the text is kept, even when empty: quoting made it a field.
                      ParseCase{L"a,\"\"", {{L"a", L""}}},           //
                      ParseCase{L"\"\"", {{L""}}},                   //
                      ParseCase{L"\"", {{L""}}},                     //
                      ParseCase{L"a,\"\",\"\"", {{L"a", L"", L""}}}, //
                      // Quoting that opens again after it closed takes the new quoted stretch whole.
                      ParseCase{L"\"ab\" \"c,d\",x", {{L"c,d", L"x"}}}, //
                      ParseCase{L"\"a\"\"\" ,b", {{L"a\"", L"b"}}},     //
                      ParseCase{L"\"a\"x\"b\"\"c\"y,z", {{L"b\"c", L"z"}}}));

// These rows look wrong at first sight and are intended: they are how this format reads, and code that feeds it
// relies on them. Do not "fix" them.
INSTANTIATE_TEST_SUITE_P(
    IntendedPeculiarities, ParseTable,
    ::testing::Values(
        // CR LF is two line breaks: the LF ends a second row of one empty field.
        ParseCase{L"a,b\r\n", {{L"a", L"b"}, {L""}}},          //
        ParseCase{L"a,b\r\nc", {{L"a", L"b"}, {L""}, {L"c"}}}, //
        ParseCase{L"\r\n", {{L""}, {L""}}},                    //
        // A quote in mid-field opens quoting and discards what came before it; after a closing quote the rest
        // of the field up to the separator is dropped.
        ParseCase{L"x\"a\",c", {{L"a", L"c"}}},  //
        ParseCase{L"\"a\"b,c", {{L"a", L"c"}}},  //
        ParseCase{L" \"a\" ,b", {{L"a", L"b"}}}, //
        ParseCase{L"a\"\"b", {{L""}}},           //
        ParseCase{L"a\"\"b,c", {{L"", L"c"}}},   //
        // A byte-order mark is ordinary text: it stays in the first field unless a quote discards it.
        ParseCase{std::wstring(1, bom) + L"a,b", {{std::wstring(1, bom) + L"a", L"b"}}}, //
        ParseCase{std::wstring(1, bom) + L"\"a\",b", {{L"a", L"b"}}}));

TEST(NQCSVParser, NeverReturnsARowWithoutFields) {
  for (const std::wstring text : {L"\n\n\n", L"\r\n\r\n", L",\n,", L"\"\n", L"\"\"\n\"\"", L"a\n\"", L"\n\""}) {
    for (const auto &row : NQCSVParser::parse(text)) {
      EXPECT_FALSE(row.empty()) << show(text);
    }
  }
}

TEST(NQCSVParser, ReadsLongTextsInOnePass) {
  // Long runs of every kind of code unit, and many small rows: the fields come out whole and in order.
  std::wstring text;
  Table expected;
  for (int r = 0; r < 2000; ++r) {
    const std::wstring plain(static_cast<std::size_t>(r % 97), L'p');
    const std::wstring inner = std::wstring(static_cast<std::size_t>(r % 13), L',') + L"\"" + std::to_wstring(r);
    std::wstring quoted = L"\"";
    for (const wchar_t c : inner) {
      quoted += c;
      if (c == L'"') {
        quoted += L'"';
      }
    }
    quoted += L"\"";
    text += plain + L"," + quoted + L"\n";
    expected.push_back({plain, inner});
  }
  EXPECT_EQ(NQCSVParser::parse(text), expected);
}

} // namespace

// NQCSVParser::compose.
namespace {

struct ComposeCase {
  Table rows;
  std::wstring text;
};

void PrintTo(const ComposeCase &c, std::ostream *os) { *os << show(c.rows) << " -> " << show(c.text); }

class ComposeTable : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTable, WritesTheTableAsText) {
  const ComposeCase &c = GetParam();
  EXPECT_EQ(NQCSVParser::compose(c.rows), c.text) << show(c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ComposeTable,
    ::testing::Values(ComposeCase{{}, L""},                                                       //
                      ComposeCase{{{}}, L""},                                                     // no fields: nothing
                      ComposeCase{{{L"a", L"b"}, {L"c,d", L"e\"f"}}, L"a,b\n\"c,d\",\"e\"\"f\""}, //
                      ComposeCase{{{L"a"}, {}, {L"b"}}, L"a\nb"},                                 //
                      ComposeCase{{{}, {L"a"}}, L"a"},                                            //
                      ComposeCase{{{L"a", L""}}, L"a,"},                                          //
                      ComposeCase{{{L"", L""}}, L","},                                            //
                      ComposeCase{{{L"", L"a"}, {L"b"}}, L",a\nb"},                               //
                      ComposeCase{{{L"a"}, {L"", L""}, {L"b"}}, L"a\n,\nb"},                      //
                      ComposeCase{{{L"a"}, {L""}, {L"b"}}, L"a\n\nb"},                            // an empty line
                      ComposeCase{{{L"\""}}, L"\"\"\"\""},                                        //
                      ComposeCase{{{L" x "}}, L" x "},                                            // spaces: no quotes
                      ComposeCase{{{L"a\nb"}}, L"\"a\nb\""},                                      //
                      ComposeCase{{{L"a\0b"s}}, L"a\0b"s},                                        // NUL is ordinary
                      ComposeCase{{{L"\xFEFFx"}}, L"\xFEFFx"},                                    //
                      // A CR is quoted like a comma or LF, so it reads back as field text.
                      ComposeCase{{{L"a\rb"}}, L"\"a\rb\""}, //
                      ComposeCase{{{L"x\"y", L"p,q", L"r\ns", L"t\ru"}}, L"\"x\"\"y\",\"p,q\",\"r\ns\",\"t\ru\""},
                      // When the last row written is one empty field it is written quoted, or it would vanish.
                      ComposeCase{{{L""}}, L"\"\""},            //
                      ComposeCase{{{L"a"}, {L""}}, L"a\n\"\""}, //
                      ComposeCase{{{L""}, {}}, L"\"\""},        // trailing no-field rows
                      ComposeCase{{{L""}, {L"a"}}, L"\na"}));   // not last: empty line

// Fields built from the code units that matter to the format, plus spaces, NUL, a byte-order mark and non-ASCII.
Table randomTable(std::mt19937 &random) {
  static const wchar_t alphabet[] = {L'a', L'b', L',', L'"', L'\n', L'\r', L' ', L'\0', L'\xFEFF', L'\xE9'};
  std::uniform_int_distribution<int> rows(1, 6), fields(1, 5), length(0, 6);
  std::uniform_int_distribution<std::size_t> unit(0, std::size(alphabet) - 1);
  Table table(static_cast<std::size_t>(rows(random)));
  for (auto &row : table) {
    row.resize(static_cast<std::size_t>(fields(random)));
    for (auto &field : row) {
      for (int n = length(random); n > 0; --n) {
        field += alphabet[unit(random)];
      }
    }
  }
  return table;
}

TEST(NQCSVParser, ReadsBackEveryComposedTableWhoseRowsHoldFields) {
  std::mt19937 random(20261222);
  for (int i = 0; i < 20000; ++i) {
    const Table table = randomTable(random);
    const std::wstring text = NQCSVParser::compose(table);
    ASSERT_EQ(NQCSVParser::parse(text), table) << show(table) << " composed as " << show(text);
  }
}

// Long fields are searched for the code units that need quoting many at a time: one such unit in any place of a
// long field, with non-ASCII text around it, still gets the field quoted, and the text reads back.
TEST(NQCSVParser, QuotesALongFieldForOneSpecialUnitInAnyPlace) {
  for (const wchar_t special : {L',', L'\n', L'\r', L'"'}) {
    for (std::size_t at = 0; at != 40; ++at) {
      std::wstring field(40, L'\xE9');
      field[at] = special;
      const Table table = {{L"x", field}, {field}};
      const std::wstring text = NQCSVParser::compose(table);
      EXPECT_EQ(text.substr(2, 1), L"\"") << "special " << int(special) << " at " << at;
      EXPECT_EQ(NQCSVParser::parse(text), table) << "special " << int(special) << " at " << at;
    }
  }
}

TEST(NQCSVParser, LosesOnlyRowsWithoutFieldsOnTheWayBack) {
  const Table table = {{}, {L"a", L""}, {}, {}, {L""}, {L"\r\n"}, {}, {L""}, {}};
  const Table withoutEmptyRows = {{L"a", L""}, {L""}, {L"\r\n"}, {L""}};
  EXPECT_EQ(NQCSVParser::parse(NQCSVParser::compose(table)), withoutEmptyRows);
}

// Random tables written and read back under random settings: the same rows (those with fields).
TEST(NQCSVParser, ComposedTablesReadBackUnderEverySetting) {
  std::mt19937 random(31);
  static const char units[] = {'a', ',', ';', '\t', '"', '\n', '\r', '#', ' '};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof units - 1);
  for (int round = 0; round != 3000; ++round) {
    NQCSVDialect dialect;
    dialect.lineBreak = round % 2 == 0 ? NQCSVDialect::LineBreak::EachCrAndLf : NQCSVDialect::LineBreak::CrLfAsOne;
    dialect.separator = ",;\t"[round % 3];
    dialect.quoteInField =
        round % 4 < 2 ? NQCSVDialect::QuoteInField::OpensQuoting : NQCSVDialect::QuoteInField::Literal;
    dialect.commentPrefix = round % 5 < 2 ? '#' : '\0';
    NQCSVParser::Table table(random() % 6);
    for (auto &row : table) {
      row.resize(1 + random() % 3);
      for (auto &field : row) {
        field.resize(random() % 5);
        for (wchar_t &c : field) {
          c = static_cast<wchar_t>(units[pick(random)]);
        }
      }
    }
    const std::wstring text = NQCSVParser::compose(table, dialect);
    dialect.strict = true; // what the writing writes, strict reading accepts
    ASSERT_EQ(NQCSVParser::parse(text, dialect), table) << csvtest::show(text);
  }
}

// Parsing and composing keep no shared state: threads doing both at once all get the answers one thread gets.
TEST(NQCSVParser, GivesTheSameAnswersOnManyThreadsAtOnce) {
  const std::wstring text = L"id,price,note\n1,2.50,\"a, b\"\n2,-0.25e2,\"say \"\"hi\"\"\"\n3,0x1A,x\r\n";
  const NQCSVParser::Table expected = NQCSVParser::parse(text);
  const std::wstring composed = NQCSVParser::compose(expected);
  EXPECT_EQ(testsupport::wrongAnswersOnThreads(4, 300,
                                               [&] {
                                                 const NQCSVParser::Table table = NQCSVParser::parse(text);
                                                 return table == expected && NQCSVParser::compose(table) == composed;
                                               }),
            0);
}

} // namespace
