#include "CsvTestSupport.h"

#include <TarnNqUtility/text/NQCSVParser.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;
using csvtest::show;

namespace {

using Table = NQCSVParser::Table;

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

} // namespace
