#include "CsvReaderSeam.h"
#include "CsvTestSupport.h"
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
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
using csvtest::show;

namespace {

using Table = NQCSVParser::Table;
using LineBreak = NQCSVDialect::LineBreak;

// The initialisers go by position: line break, mark skipping, strictness. Swapping the two bools
// would still compile and would quietly test another dialect.
const NQCSVDialect crLf{LineBreak::CrLfAsOne, false, false};
const NQCSVDialect bomSkipped{LineBreak::EachCrAndLf, true, false};
const NQCSVDialect strict{LineBreak::EachCrAndLf, false, true};
const NQCSVDialect strictCrLf{LineBreak::CrLfAsOne, true, true};

std::string dialectName(const NQCSVDialect& d) {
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
  // An empty table means no rows at all, while {{L""}} is one row holding one empty field. Several
  // cases differ only in this.
  Table rows;
};

void PrintTo(const DialectParseCase& c, std::ostream* os) {
  *os << dialectName(c.dialect) << " " << show(c.text) << " -> " << show(c.rows);
}

class DialectParseTable : public ::testing::TestWithParam<DialectParseCase> {};

TEST_P(DialectParseTable, ReadsTheTextUnderTheDialect) {
  const DialectParseCase& c = GetParam();
  const Table table = NQCSVParser::parse(c.text, c.dialect);
  EXPECT_EQ(table, c.rows) << dialectName(c.dialect) << " " << show(c.text) << " gave " << show(table);
}

// Kept as a separate string and joined with +, because a hex escape takes in every hex digit after
// it: L"\xFEFFa" would be one overlong escape and not the mark followed by an a.
const std::wstring bom(1, L'\xFEFF');

// A break ends a row and does not open one, so a break at the very end adds nothing. With
// EachCrAndLf, "a,b\r\n" is a CR that ends a,b and then an LF that ends an empty line: two rows,
// not three. With CrLfAsOne the pair ends a,b once and leaves one row.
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

// One mark is dropped, and only as the very first code unit. A text of nothing but the mark
// therefore equals an empty text and gives no rows, and a mark behind an opening quote stays
// because the quote comes first.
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
  // Counted from 1 under the dialect's own break rule, with breaks inside quotes counted too.
  std::size_t line;
  // Counted from 1 in the line. It points at the stray quote for QuoteInUnquotedField, at the
  // first unit behind the closing quote for TextAfterClosingQuote, and at the opening quote for
  // UnclosedQuote, however far on the text ends.
  std::size_t column;
};

void PrintTo(const StrictCase& c, std::ostream* os) { *os << dialectName(c.dialect) << " " << show(c.text); }

class StrictTable : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTable, RefusesWhatTheLenientReadingRepairsAndSaysWhere) {
  const StrictCase& c = GetParam();
  // Caught by hand and not with EXPECT_THROW, since the fields of the error are compared.
  // Returning normally is the failure here.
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
  // Only strictness changes, so the line-break and mark settings cannot be the cause of the
  // different outcome.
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
  *os << dialectName(c.dialect) << " " << show(c.rows) << " -> " << show(c.text);
}

class DialectComposeTable : public ::testing::TestWithParam<DialectComposeCase> {};

TEST_P(DialectComposeTable, WritesTheTableUnderTheDialectAndReadsItBack) {
  const DialectComposeCase& c = GetParam();
  EXPECT_EQ(NQCSVParser::compose(c.rows, c.dialect), c.text) << show(c.rows);
  // A row without fields writes nothing, so parsing cannot bring it back. The expected table
  // leaves such rows out: {a}, {}, {b} is written as two lines and read as two rows.
  Table withFields;
  for (const auto& row : c.rows) {
    if (!row.empty()) {
      withFields.push_back(row);
    }
  }
  EXPECT_EQ(NQCSVParser::parse(c.text, c.dialect), withFields) << show(c.text);
}

// With CrLfAsOne each row ends in CR LF, the last one too, so an empty last field needs no quotes.
// With EachCrAndLf an LF only stands between rows; {a}, {""} must end in a quoted empty field,
// because "a\n" alone would read back as one row. If the dialect skips marks, a first field that
// starts with one is quoted, or reading would drop it; later fields need no such care.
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
Table randomDialectTable(std::mt19937& random) {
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
        const Table table = randomDialectTable(random);
        const std::wstring text = NQCSVParser::compose(table, dialect);
        ASSERT_EQ(NQCSVParser::parse(text, dialect), table) << dialectName(dialect) << " " << show(text);
        ASSERT_EQ(NQCSVParser::parse(text, strictToo), table) << dialectName(strictToo) << " " << show(text);
      }
    }
  }
}

TEST(NQCSVDialect, StrictReadingEitherRefusesOrAgreesWithTheLenientOne) {
  // The quote is listed twice to make it 2 draws in 7, so that more texts have quotes in odd
  // places.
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
      // Stands outside the try block: lenient reading must not throw for any text, and an
      // exception here fails the test.
      const Table lenient = NQCSVParser::parse(text, NQCSVDialect{lineBreak, false, false});
      try {
        ASSERT_EQ(NQCSVParser::parse(text, NQCSVDialect{lineBreak, false, true}), lenient) << show(text);
      } catch (const NQCSVError& e) {
        // Random text has no known position to compare with, so only the rule that lines and
        // columns start at 1 is checked.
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
    Table table = randomDialectTable(random);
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

// ---- The settings beside line break, mark and strictness (separator, quote rule, field limit, comment
// prefix): tables of cases, each read under both line-break modes by every reading (the wide parse, NQCSVTable,
// NQCSVReader with its default window and with a window of a few bytes, the file readings), their refusals and
// places, the writing, the refusal of settings that cannot work, and a real file.

using QuoteInField = NQCSVDialect::QuoteInField;
using Rows = std::vector<std::vector<std::string>>;

// What a reading gave: the rows, or the refusal and its place.
struct DialectOutcome {
  Rows rows;
  std::optional<NQCSVError::Reason> reason;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const DialectOutcome& a, const DialectOutcome& b) {
    return a.reason == b.reason && (a.reason ? a.line == b.line && a.column == b.column : a.rows == b.rows);
  }
};

std::string describe(const DialectOutcome& outcome) {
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
DialectOutcome outcomeOf(Read&& read) {
  DialectOutcome outcome;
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

Rows readWithReader(const std::string& text, const NQCSVDialect& dialect) {
  std::istringstream stream(text);
  NQCSVReader reader(stream, dialect);
  Rows rows;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    rows.emplace_back(fields.begin(), fields.end());
  }
  return rows;
}

// Every reading of `text` under `dialect`, by name.
std::vector<std::pair<const char*, DialectOutcome>> everyReading(const std::string& text, const NQCSVDialect& dialect) {
  std::vector<std::pair<const char*, DialectOutcome>> all;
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

struct DialectCase {
  const char* name;
  std::function<void(NQCSVDialect&)> set;
  std::string text; // LF as its line break
  Rows rows;        // when it reads
  std::optional<NQCSVError::Reason> reason = std::nullopt;
  std::size_t line = 0;
  std::size_t column = 0;
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<DialectCase> {};

TEST_P(Settings, EveryReadingGivesTheRowsOrTheRefusalUnderBothLineBreakModes) {
  const DialectCase& c = GetParam();
  for (const LineBreak mode : {LineBreak::EachCrAndLf, LineBreak::CrLfAsOne}) {
    for (const bool strictReading : {false, true}) {
      NQCSVDialect dialect;
      dialect.lineBreak = mode;
      dialect.strict = strictReading;
      c.set(dialect);
      const bool crLfBreaks = mode == LineBreak::CrLfAsOne;
      DialectOutcome expected;
      expected.reason = c.reason;
      expected.line = c.line;
      expected.column = c.column;
      for (const auto& row : c.rows) {
        auto& out = expected.rows.emplace_back();
        for (const auto& field : row) {
          out.push_back(crLfBreaks ? crLfText(field) : field);
        }
      }
      if (!c.reason && dialect.strict && c.name[0] == '~') {
        continue; // a lenient repair: strict reading refuses it (the strict cases say where)
      }
      if (c.reason && !dialect.strict && *c.reason != NQCSVError::Reason::FieldTooLong) {
        continue; // a strict refusal: the lenient reading repairs it
      }
      const std::string text = crLfBreaks ? crLfText(c.text) : c.text;
      for (const auto& [reading, outcome] : everyReading(text, dialect)) {
        EXPECT_EQ(outcome, expected) << reading << (crLfBreaks ? ", CR LF" : ", LF")
                                     << (strictReading ? ", strict" : "") << ": " << describe(outcome) << " instead of "
                                     << describe(expected);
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
const DialectCase separatorCases[] = {
    {"Semicolon", separator(';'), "a;b\nc;d", {{"a", "b"}, {"c", "d"}}},
    {"CommaIsTextUnderSemicolon", separator(';'), "a,b;c\n", {{"a,b", "c"}}},
    {"Tab", separator('\t'), "a\tb\t\n\tc", {{"a", "b", ""}, {"", "c"}}},
    {"QuotedSemicolon", separator(';'), "\"x;y\";z\n\"\";", {{"x;y", "z"}, {"", ""}}},
    {"Pipe", separator('|'), "a|\"b|\nc\"\n|", {{"a", "b|\nc"}, {"", ""}}},
    {"SpaceSeparator", separator(' '), "a  b\n", {{"a", "", "b"}}},
    {"TrailingSeparatorIsAnEmptyField", separator(';'), "a;", {{"a", ""}}},
};

const DialectCase quoteRuleCases[] = {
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

const DialectCase commentCases[] = {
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

const DialectCase limitCases[] = {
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

TEST(NQCSVDialect, RefusesSettingsThatCannotWorkWhereverTheDialectIsUsed) {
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

TEST(NQCSVDialect, DialectsDifferInEachSetting) {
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

const std::string dataDir = TARNNQ_TEXT_TEST_DATA;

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
TEST(NQCSVDialect, AStrayQuoteUnderRfc4180GivesEveryRecordAsPythonReadsIt) {
  const std::string text = csvtest::contents(dataDir + "/stray_quote.csv");
  Rows expected;
  std::istringstream lines(csvtest::contents(dataDir + "/stray_quote.expected"));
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
  DialectOutcome want;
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
