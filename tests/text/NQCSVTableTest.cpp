/*
 * Checks that the byte-based CSV table parses, indexes, converts and composes as intended, mostly
 * by comparing its rows with literal expectations or with the wide-character parser. The fixed
 * cases pin down quoting repair, byte order marks, refusal positions and header lookup. The
 * randomised ones draw texts from one pool of awkward pieces and run them through eight dialects,
 * using the wide parse or a read-back as the reference. Further tests bound the memory used,
 * require noexcept iteration at compile time and read a semicolon-separated data file. The random
 * generators have fixed seeds, so a failing text comes up again on the next run.
 */
#include "CsvTestSupport.h"
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <gtest/gtest.h>
#include <support/Rounds.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::show;

namespace {

using LineBreak = NQCSVDialect::LineBreak;
using Rows = std::vector<std::vector<std::string>>;

// Copies each field view into an owned string, so the result stays valid after the table is gone;
// some callers pass a temporary table.
Rows rowsOf(const NQCSVTable& table) {
  Rows rows;
  for (const NQCSVTable::Row row : table) {
    std::vector<std::string>& out = rows.emplace_back();
    for (const std::string_view field : row) {
      out.emplace_back(field);
    }
  }
  return rows;
}

// Bytes that are not UTF-8 don't stop the decoding, which lets the random tests feed damaged text
// to the wide parser as well.
std::wstring decode(const std::string& bytes) {
  std::wstring wide;
  detail::appendUtf8Decoded(wide, bytes.data(), bytes.data() + bytes.size());
  return wide;
}

std::string showBytes(const std::string& bytes) { return show(decode(bytes)); }

// Builds the 2 x 2 x 2 = 8 combinations of line break, mark skipping and strictness once and hands
// out the same vector afterwards. The separator isn't named in the initialiser, so it keeps its
// default.
const std::vector<NQCSVDialect>& everyDialect() {
  static const std::vector<NQCSVDialect> all = [] {
    std::vector<NQCSVDialect> d;
    for (const LineBreak lineBreak : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
      for (const bool skip : {false, true}) {
        for (const bool strict : {false, true}) {
          d.push_back(NQCSVDialect{lineBreak, skip, strict});
        }
      }
    }
    return d;
  }();
  return all;
}

struct TableCase {
  NQCSVDialect dialect;
  std::string text;
  Rows rows;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of TableCase.
void PrintTo(const TableCase& c, std::ostream* os) { *os << showBytes(c.text); }

class TableParse : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableParse, ReadsUtf8IntoFieldsWithTheQuotingRemoved) {
  const TableCase& c = GetParam();
  const NQCSVTable table = NQCSVTable::parse(c.text, c.dialect);
  EXPECT_EQ(rowsOf(table), c.rows) << showBytes(c.text);
  // The counts are asserted, not just expected: the loops below take their bounds from the
  // expected rows, and a shorter table would be indexed past its end.
  ASSERT_EQ(table.getRowCount(), c.rows.size());
  for (std::size_t r = 0; r != c.rows.size(); ++r) {
    ASSERT_EQ(table.getFieldCount(r), c.rows[r].size());
    for (std::size_t f = 0; f != c.rows[r].size(); ++f) {
      EXPECT_EQ(table.getField(r, f), c.rows[r][f]);
      EXPECT_EQ(table[r][f], c.rows[r][f]);
    }
  }
}

// Joined to other text with + because a hex escape takes every hex digit after it: written in one
// literal, the mark followed by "a" would be read as the single escape \xBFa.
const std::string utf8Bom = "\xEF\xBB\xBF";

// With the default dialect CR and LF each end a row, so "a,b\r\n" gives a second row holding one
// empty field, while the final LF opens no third. In the repaired cases the quoted part replaces
// what came before it: x"a" becomes a, and "ab" "c,d" becomes c,d. The default keeps a leading
// byte order mark as part of the first field; rfc4180 drops it, and a text of nothing but the mark
// then has no rows.
INSTANTIATE_TEST_SUITE_P(
    Texts, TableParse,
    ::testing::Values(
        TableCase{{}, "", {}},                                                        //
        TableCase{{}, "a,b\nc", {{"a", "b"}, {"c"}}},                                 //
        TableCase{{}, "a,b\r\n", {{"a", "b"}, {""}}},                                 // the default: two
        TableCase{NQCSVDialect::rfc4180(), "a,b\r\n", {{"a", "b"}}},                  //
        TableCase{{}, "\"x\"\"y\",\"p,\nq\"", {{"x\"y", "p,\nq"}}},                   //
        TableCase{{}, "a,\"\"", {{"a", ""}}},                                         //
        TableCase{{}, "x\"a\",c", {{"a", "c"}}},                                      // repaired
        TableCase{{}, "\"ab\" \"c,d\",x", {{"c,d", "x"}}},                            //
        TableCase{{}, "caf\xC3\xA9,\xE6\x97\xA5", {{"caf\xC3\xA9", "\xE6\x97\xA5"}}}, // bytes kept
        TableCase{{}, "\xFF,\xC3", {{"\xFF", "\xC3"}}},                               // not UTF-8: kept
        TableCase{{}, utf8Bom + "a", {{utf8Bom + "a"}}},                              //
        TableCase{NQCSVDialect::rfc4180(), utf8Bom + "h1,h2\r\n\"1\r\n2\",3\r\n", {{"h1", "h2"}, {"1\r\n2", "3"}}},
        TableCase{NQCSVDialect::rfc4180(), utf8Bom, {}}));

TEST(NQCSVTable, RefusesBytesThatAreNotUtf8WhenStrictAndSaysWhere) {
  const NQCSVDialect strict{LineBreak::CrLfAsOne, true, true};
  struct Case {
    std::string text;
    std::size_t line, column;
  };
  // Lines and columns count from 1, and columns count characters, not bytes. In the second case
  // the skipped mark still takes column 1 and the two-byte é column 2, so the stray \xC3 is at 3.
  // A line break inside quotes also advances the line. The last three cases are well-formed in
  // shape but forbidden: an encoded surrogate, an overlong zero and a code point above U+10FFFF.
  for (const Case& c :
       {Case{"a\r\nb\xFF", 2, 2}, Case{utf8Bom + "\xC3\xA9\xC3", 1, 3}, Case{"\"x\ny\xED\xA0\x80\"", 2, 2},
        Case{"\xC0\x80", 1, 1}, Case{"ok\n\xF4\x90\x80\x80", 2, 1}}) {
    try {
      NQCSVTable::parse(c.text, strict);
      ADD_FAILURE() << showBytes(c.text) << " accepted";
    } catch (const NQCSVError& e) {
      EXPECT_EQ(e.getReason(), NQCSVError::Reason::InvalidUtf8) << e.what();
      EXPECT_EQ(e.getLine(), c.line) << showBytes(c.text) << ": " << e.what();
      EXPECT_EQ(e.getColumn(), c.column) << showBytes(c.text) << ": " << e.what();
    }
  }
  // Whichever refusal comes first in the text is the one reported.
  try {
    // The stray quote is the second byte and the bad byte the fourth, so the quote wins.
    NQCSVTable::parse("a\"b\xFF", strict);
    ADD_FAILURE();
  } catch (const NQCSVError& e) {
    EXPECT_EQ(e.getReason(), NQCSVError::Reason::QuoteInUnquotedField);
  }
  try {
    NQCSVTable::parse("\"a\"\xFF", strict); // both at one byte: the format's refusal
    ADD_FAILURE();
  } catch (const NQCSVError& e) {
    EXPECT_EQ(e.getReason(), NQCSVError::Reason::TextAfterClosingQuote);
  }
  try {
    // The reverse order: the bad byte precedes the quote, so the encoding is what gets reported.
    NQCSVTable::parse("\xFF\"b\"", strict);
    ADD_FAILURE();
  } catch (const NQCSVError& e) {
    EXPECT_EQ(e.getReason(), NQCSVError::Reason::InvalidUtf8);
  }
}

TEST(NQCSVTable, FindsColumnsByTheirHeaderAndChecksAt) {
  const NQCSVTable table =
      NQCSVTable::parse("\xEF\xBB\xBFid,name,\"amount\"\r\n1,Zo\xC3\xAB,2.5\r\n", NQCSVDialect::rfc4180());
  // Found only because the mark was skipped; otherwise the first header would begin with its three
  // bytes.
  EXPECT_EQ(table.getColumnIndex("id"), 0U);
  EXPECT_EQ(table.getColumnIndex("amount"), 2U);
  EXPECT_EQ(table.getColumnIndex("Amount"), std::nullopt);
  EXPECT_EQ(table.getColumnIndex("Zo\xC3\xAB"), std::nullopt); // only the first row is the header
  EXPECT_EQ(table.at(1, 1), "Zo\xC3\xAB");
  // One past the end in each direction: row 1 has fields 0 to 2, and the closing CRLF opens no row
  // after row 1.
  EXPECT_THROW(table.at(1, 3), std::out_of_range);
  EXPECT_THROW(table.at(2, 0), std::out_of_range);
  // Without a first row there is no header, so even an empty name finds nothing.
  EXPECT_EQ(NQCSVTable().getColumnIndex(""), std::nullopt);
  EXPECT_EQ(NQCSVTable().getRowCount(), 0U);
  // Copies are independent of the original, and a moved-to table keeps the views valid.
  NQCSVTable copy = table;
  const std::string_view name = copy.getField(1, 1);
  NQCSVTable moved = std::move(copy);
  EXPECT_EQ(name, "Zo\xC3\xAB");
  // Equal addresses, not just equal text: the move must hand over the storage, because views taken
  // before it still point there.
  EXPECT_EQ(moved.getField(1, 1).data(), name.data());
  EXPECT_EQ(rowsOf(moved), rowsOf(table));
}

TEST(NQCSVTable, TurnsIntoTheWideTableWithReplacementCharacters) {
  // Each broken sequence becomes one replacement character, not one per byte: \xFF gives one and
  // the cut-off \xE2\x82 gives one. After the lone \xC3 the "(" is kept, since it is no
  // continuation byte.
  const NQCSVTable table = NQCSVTable::parse("caf\xC3\xA9,\xF0\x9F\x98\x80\n\xFF\xE2\x82,x\xC3(");
  NQCSVParser::Table expected = {{L"caf\xE9", L""}, {L"\xFFFD\xFFFD", L"x\xFFFD("}};
  // U+1F600 needs a surrogate pair where wchar_t has 16 bits and a single unit elsewhere. Outside
  // a template both branches are still compiled, so each must be valid for either width.
  if constexpr (sizeof(wchar_t) == 2) {
    expected[0][1] = L"\xD83D\xDE00";
  } else {
    expected[0][1] = std::wstring(1, static_cast<wchar_t>(0x1F600));
  }
  EXPECT_EQ(table.toWide(), expected) << show(table.toWide());
}

TEST(NQCSVTable, KeepsFieldsLongerThanSixteenBitOffsetsReach) {
  // Blocks of fields whose text spans more than 65535 bytes keep full offsets; the fields around them are intact.
  std::string text;
  Rows expected;
  for (int r = 0; r < 40; ++r) {
    std::vector<std::string>& row = expected.emplace_back();
    for (int f = 0; f < 7; ++f) {
      // Every ninth field in running order is long, which moves the long one to another column
      // from row to row: field 0 in row 0 (70000 bytes), field 2 in row 1 (70001). Adding r makes
      // the long lengths differ, so rows mixed up would show. The other fields have f bytes, so
      // those in column 0 are empty.
      const std::size_t length =
          (r * 7 + f) % 9 == 0 ? 70000 + static_cast<std::size_t>(r) : static_cast<std::size_t>(f);
      row.push_back(std::string(length, static_cast<char>('a' + f)));
      text += row.back() + (f == 6 ? "\n" : ",");
    }
  }
  EXPECT_EQ(rowsOf(NQCSVTable::parse(text)), expected);
}

// Texts rich in what the format and UTF-8 make special: separators, quotes, line breaks, marks, multi-byte
// characters and bytes that are not UTF-8.
std::string randomText(std::mt19937& random, bool validUtf8) {
  // The three pieces that are not UTF-8 must stay last, as the draw below cuts them off by
  // position. No piece starts with a continuation byte, so a truncated one can't be completed by
  // its neighbour. The quote is listed twice to come up more often.
  static const char* const pieces[] = {"a",
                                       "b",
                                       ",",
                                       "\"",
                                       "\"",
                                       "\n",
                                       "\r",
                                       "\r\n",
                                       " ",
                                       "\xEF\xBB\xBF",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\xFF",
                                       "\xC3",
                                       "\xE2\x82"};
  std::uniform_int_distribution<int> length(0, 14);
  // The upper bound is inclusive: of 16 pieces, 16 - 4 = 12 is the last valid one and 16 - 1 = 15
  // the last of all.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - (validUtf8 ? 4 : 1));
  std::string text;
  for (int n = length(random); n > 0; --n) {
    text += pieces[piece(random)];
  }
  return text;
}

TEST(NQCSVTable, AgreesWithTheWideParseUnderEveryDialect) {
  std::mt19937 random(13);
  // Shortened (support/Rounds.h), still 5000 texts of UTF-8 and 2500 that may hold bytes that are not.
  const int texts = testsupport::rounds(30000);
  for (int i = 0; i < texts; ++i) {
    const std::string text = randomText(random, i % 3 != 0);
    // Checked on the text itself, since a draw from the full pool may happen to contain no bad
    // piece. The search returns the end when it finds nothing.
    const bool valid = detail::findInvalidUtf8(text.data(), text.data() + text.size()) == text.data() + text.size();
    const std::wstring wide = decode(text);
    for (const NQCSVDialect& dialect : everyDialect()) {
      NQCSVParser::Table expected;
      bool wideRefused = false;
      NQCSVError::Reason reason{};
      std::size_t line = 0;
      try {
        // The wide parser sees the text already decoded, so it can refuse only for the format,
        // never for the encoding.
        expected = NQCSVParser::parse(wide, dialect);
      } catch (const NQCSVError& e) {
        wideRefused = true;
        reason = e.getReason();
        line = e.getLine();
      }
      try {
        const NQCSVTable table = NQCSVTable::parse(text, dialect);
        ASSERT_FALSE(wideRefused) << showBytes(text);
        ASSERT_TRUE(valid || !dialect.strict) << showBytes(text) << " accepted though not UTF-8";
        // Holds for damaged text too: replacing bad bytes after the parse must give the same
        // fields as replacing them before it.
        ASSERT_EQ(table.toWide(), expected) << showBytes(text) << " strict " << dialect.strict;
        // Composing gives the same text as composing the wide table, in UTF-8.
        if (valid) {
          ASSERT_EQ(decode(NQCSVTable::compose(table, dialect)), NQCSVParser::compose(expected, dialect))
              << showBytes(text);
        }
      } catch (const NQCSVError& e) {
        // A lenient dialect must accept every text, whatever its bytes.
        ASSERT_TRUE(dialect.strict) << showBytes(text);
        // For valid text both parsers must refuse for the same reason on the same line. For
        // damaged text that the wide parser accepts, only the encoding can be at fault. When both
        // faults are present either may come first, so nothing is compared.
        if (valid) {
          ASSERT_TRUE(wideRefused) << showBytes(text) << ": " << e.what();
          ASSERT_EQ(e.getReason(), reason) << showBytes(text);
          ASSERT_EQ(e.getLine(), line) << showBytes(text);
        } else if (!wideRefused) {
          ASSERT_EQ(e.getReason(), NQCSVError::Reason::InvalidUtf8) << showBytes(text);
        }
      }
    }
  }
}

TEST(NQCSVTable, ReadsBackWhatItComposes) {
  std::mt19937 random(1313);
  for (int i = 0; i < 10000; ++i) {
    const std::string text = randomText(random, true);
    for (const NQCSVDialect& dialect : everyDialect()) {
      NQCSVDialect lenient = dialect;
      // Parsing leniently gives a table for every text, even one a strict dialect would refuse.
      // The composed text is then read with the dialect itself, so under a strict one it also has
      // to be well formed.
      lenient.strict = false;
      const NQCSVTable table = NQCSVTable::parse(text, lenient);
      const std::string composed = NQCSVTable::compose(table, dialect);
      ASSERT_EQ(rowsOf(NQCSVTable::parse(composed, dialect)), rowsOf(table)) << showBytes(composed);
    }
  }
}

// The bytes the table holds per byte of input, on a generated text of `rows` rows of `fields` fields whose length
// follows `length`.
double bytesPerInputByte(std::size_t rows, std::size_t fields, std::uniform_int_distribution<int> length,
                         double quotedShare) {
  std::mt19937 random(99);
  std::bernoulli_distribution quoted(quotedShare);
  std::string text;
  for (std::size_t r = 0; r != rows; ++r) {
    for (std::size_t f = 0; f != fields; ++f) {
      std::string field(static_cast<std::size_t>(length(random)), 'x');
      // The comma replaces a character in the middle, so the field really needs its quotes: eight
      // x become "xxxx,xxx", ten bytes of input. An empty field has no character to replace and
      // stays unquoted.
      if (quoted(random) && !field.empty()) {
        field[field.size() / 2] = ',';
        field = "\"" + field + "\"";
      }
      text += field + (f + 1 == fields ? "\n" : ",");
    }
  }
  const NQCSVTable table = NQCSVTable::parse(text);
  // A table that lost rows would look cheap, so the count is checked before the ratio is taken.
  EXPECT_EQ(table.getRowCount(), rows);
  return static_cast<double>(table.getMemoryUsage()) / static_cast<double>(text.size());
}

TEST(NQCSVTable, TakesAtMostOnePointThreeBytesPerInputByte) {
  // Short fields (8 bytes on average) are the hard case: the index weighs most beside them.
  EXPECT_LE(bytesPerInputByte(20000, 10, std::uniform_int_distribution<int>(4, 12), 0.05), 1.3);
  // Longer fields, 30 bytes on average, but with empty ones among them and more quoting.
  EXPECT_LE(bytesPerInputByte(5000, 13, std::uniform_int_distribution<int>(0, 60), 0.1), 1.3);
}

// Walking a table's rows and fields cannot fail: every step is noexcept.
static_assert(noexcept(std::declval<const NQCSVTable::Row&>().size()), "Row::size throws nothing");
// The operand of noexcept is never evaluated, so no table is needed here; a step that may throw
// stops the build.
static_assert(noexcept(std::declval<const NQCSVTable::Row&>()[0]), "Row::operator[] throws nothing");
static_assert(noexcept(std::declval<const NQCSVTable::Row&>().begin()), "Row::begin throws nothing");
static_assert(noexcept(*std::declval<const NQCSVTable::Row::iterator&>()), "a field iterator reads without throwing");
static_assert(noexcept(++std::declval<NQCSVTable::Row::iterator&>()), "a field iterator moves without throwing");
static_assert(noexcept(*std::declval<const NQCSVTable::iterator&>()), "a row iterator reads without throwing");
static_assert(noexcept(++std::declval<NQCSVTable::iterator&>()), "a row iterator moves without throwing");

const std::string dataDir = TARNNQ_TEXT_TEST_DATA;

// A price list as spreadsheet programs in decimal-comma countries write it (written by the script beside it).
TEST(NQCSVTable, ReadsASemicolonFileWithDecimalCommas) {
  const std::string text = csvtest::contents(dataDir + "/semicolon_decimal_comma.csv");
  // Stops here if nothing was read, before the row and column checks fail with less telling
  // messages.
  ASSERT_FALSE(text.empty());
  NQCSVDialect dialect = NQCSVDialect::rfc4180();
  // With the semicolon as separator a comma is ordinary text, so a decimal number needs no quotes.
  dialect.separator = ';';
  dialect.strict = true;
  const NQCSVTable table = NQCSVTable::parse(text, dialect);
  // The header and 300 articles.
  ASSERT_EQ(table.getRowCount(), 301U);
  EXPECT_EQ(table.getColumnIndex("Preis"), std::optional<std::size_t>(1));
  // Octal escapes end after three digits; a hex escape for the last byte of ß would swallow the
  // "e" that follows. The notes repeat every four rows and include one with the separator and one
  // with quotes inside.
  const char* const notes[] = {"", "gut; billig", "Gr\303\266\303\237e \"M\"", "Lager 3"};
  // Starts at 1 to pass over the header row.
  for (std::size_t i = 1; i != table.getRowCount(); ++i) {
    ASSERT_EQ(table.getFieldCount(i), 4U);
    EXPECT_EQ(table.getField(i, 0), "Artikel " + std::to_string(i));
    double price = 0;
    double amount = 0;
    ASSERT_TRUE(NQCSVImportHelper::readDouble(table.getField(i, 1), price, ','));
    ASSERT_TRUE(NQCSVImportHelper::readDouble(table.getField(i, 2), amount, ','));
    // Exact comparison is fine because multiples of 1.25 and 0.5 of this size are represented
    // exactly in a double. Row 3 must read as 3.75 and -98.5, so negative amounts are covered too.
    EXPECT_EQ(price, static_cast<double>(i) * 1.25);
    EXPECT_EQ(amount, static_cast<double>(i) * 0.5 - 100);
    EXPECT_EQ(table.getField(i, 3), notes[i % 4]);
  }
}

} // namespace
