#include "CsvTestSupport.h"

#include <TarnNqUtility/text/NQCSVParser.h>

#include <gtest/gtest.h>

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
