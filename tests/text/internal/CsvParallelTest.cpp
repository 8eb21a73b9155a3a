// The parallel parse and compose of large texts give exactly what the serial ones give. The size from which they
// run in parallel is forced low here (an internal seam), so that small random texts are cut in many places; the
// calls run inside a task arena of several threads, so that they go parallel on any machine.
#include "../CsvTestSupport.h"
#include "support/ParallelFrom.h"
#include <support/Rounds.h>

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>
#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::show;

namespace {

using csvtest::ParallelFrom;
constexpr std::size_t never = ParallelFrom::never;

// Random texts made mostly of the code units with a meaning, so that quoting, doubled quotes, CR LF pairs and
// empty lines fall on every kind of position relative to the cuts.
std::wstring randomWideText(std::mt19937& random, std::size_t maxLength) {
  static const wchar_t units[] = {L'a', L'b', L',',   L',', L'"', L'"',  L'\n', L'\r',
                                  L' ', 0xE9, 0xFEFF, L'x', L';', L'\t', L'#'};
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof units / sizeof units[0] - 1);
  std::wstring text(length(random), L' ');
  for (wchar_t& c : text) {
    c = units[pick(random)];
  }
  return text;
}

NQCSVParser::Table serialParse(const std::wstring& text) {
  ParallelFrom serial(never);
  return NQCSVParser::parse(text);
}

std::wstring serialCompose(const NQCSVParser::Table& table, const NQCSVDialect& dialect = {}) {
  ParallelFrom serial(never);
  return NQCSVParser::compose(table, dialect);
}

// The settings beside line break, mark and strictness, each combination once: the separator, the quote rule, the
// comment prefix and the field limit. Round r of a test takes combination r modulo their number.
std::vector<NQCSVDialect> everyOtherSetting() {
  std::vector<NQCSVDialect> all;
  for (const char separator : {',', ';', '\t'}) {
    for (const auto rule : {NQCSVDialect::QuoteInField::OpensQuoting, NQCSVDialect::QuoteInField::Literal}) {
      for (const char comment : {'\0', '#'}) {
        for (const std::size_t limit : {std::size_t{0}, std::size_t{9}}) {
          NQCSVDialect dialect;
          dialect.separator = separator;
          dialect.quoteInField = rule;
          dialect.commentPrefix = comment;
          dialect.maxFieldSize = limit;
          all.push_back(dialect);
        }
      }
    }
  }
  return all;
}

// Every combination of line break, mark and strictness, with the other settings of `round`.
std::vector<NQCSVDialect> everyDialect(int round = 0) {
  static const std::vector<NQCSVDialect> others = everyOtherSetting();
  std::vector<NQCSVDialect> all;
  for (const auto lineBreak : {NQCSVDialect::LineBreak::EachCrAndLf, NQCSVDialect::LineBreak::CrLfAsOne}) {
    for (const bool skip : {false, true}) {
      for (const bool strict : {false, true}) {
        NQCSVDialect dialect = others[static_cast<std::size_t>(round) % others.size()];
        dialect.lineBreak = lineBreak;
        dialect.skipByteOrderMark = skip;
        dialect.strict = strict;
        all.push_back(dialect);
      }
    }
  }
  return all;
}

std::string showDialect(const NQCSVDialect& dialect) {
  return std::string(dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne ? "CrLfAsOne" : "EachCrAndLf") +
         (dialect.skipByteOrderMark ? " skipByteOrderMark" : "") + (dialect.strict ? " strict" : "") + " separator " +
         std::to_string(static_cast<int>(dialect.separator)) +
         (dialect.quoteInField == NQCSVDialect::QuoteInField::Literal ? " Literal" : " OpensQuoting") +
         (dialect.commentPrefix != 0 ? " comments" : "") + " limit " + std::to_string(dialect.maxFieldSize);
}

// What a parse gave: the table, or the refusal with its place.
struct Parsed {
  NQCSVParser::Table table;
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Parsed& a, const Parsed& b) {
    return a.refused == b.refused && a.table == b.table &&
           (!a.refused || (a.reason == b.reason && a.line == b.line && a.column == b.column));
  }
  std::string describe() const {
    return refused ? "refused at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                         NQCSVError::describe(reason)
                   : show(table);
  }
};

Parsed parseUnder(const std::wstring& text, const NQCSVDialect& dialect) {
  Parsed parsed;
  try {
    parsed.table = NQCSVParser::parse(text, dialect);
  } catch (const NQCSVError& error) {
    parsed.refused = true;
    parsed.reason = error.getReason();
    parsed.line = error.getLine();
    parsed.column = error.getColumn();
  }
  return parsed;
}

// Whether each code unit of `text` lies outside quoting (the parity of the quotes before it is even), by a plain
// count.
std::vector<bool> outsideQuoting(const std::wstring& text) {
  std::vector<bool> outside(text.size());
  bool odd = false;
  for (std::size_t i = 0; i != text.size(); ++i) {
    outside[i] = !odd;
    odd ^= text[i] == L'"';
  }
  return outside;
}

TEST(CsvCut, EveryPieceButTheLastEndsJustAfterARowEndOutsideQuoting) {
  std::mt19937 random(7);
  for (int round = 0; round != 3000; ++round) {
    std::wstring text = randomWideText(random, 300);
    if (round % 2 == 1) { // long stretches without a quote or line break, which the scan takes sixteen at a time
      std::wstring sparse;
      for (const wchar_t c : text) {
        sparse += c == L'x' ? std::wstring(40, L'x') : std::wstring(1, c);
      }
      text = sparse;
    }
    const std::vector<bool> outside = outsideQuoting(text);
    for (const std::size_t chunks : {1, 2, 3, 7, 64}) {
      for (const bool crLfAsOne : {false, true}) {
        NQCSVDialect dialect;
        dialect.lineBreak = crLfAsOne ? NQCSVDialect::LineBreak::CrLfAsOne : NQCSVDialect::LineBreak::EachCrAndLf;
        const auto pieces = detail::cutIntoPieces(text.data(), text.size(), chunks, dialect);
        if (text.empty()) {
          EXPECT_TRUE(pieces.empty());
          continue;
        }
        ASSERT_FALSE(pieces.empty()) << show(text);
        EXPECT_EQ(pieces.front().begin, 0U);
        EXPECT_EQ(pieces.back().end, text.size());
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
          const std::size_t cut = pieces[k].end;
          ASSERT_EQ(pieces[k + 1].begin, cut);
          ASSERT_LT(pieces[k].begin, cut);
          const wchar_t before = text[cut - 1];
          const bool rowEnd = before == L'\n' || (before == L'\r' && text[cut] != L'\n');
          EXPECT_TRUE(rowEnd && outside[cut - 1]) << show(text) << " cut at " << cut << " of " << chunks;
        }
      }
    }
  }
}

TEST(CsvCut, ALineBreakInsideQuotingIsNeverACut) {
  const std::wstring text = L"a,\"x\ny\r\nz\",b\n\"\"\"\n\",c\nd";
  const auto pieces = detail::cutIntoPieces(text.data(), text.size(), text.size(), NQCSVDialect{});
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    cuts.push_back(pieces[k].end);
  }
  // Row ends outside quoting: after `b\n` (offset 13) and after `c\n` (offset 21).
  EXPECT_EQ(cuts, (std::vector<std::size_t>{13, 21}));
}

// Under the literal quote rule a quote inside a field opens nothing, and a comment line's quotes count for nothing,
// so quote parity no longer tells where quoting is: the cut must follow the reading itself.
TEST(CsvCut, FollowsTheReadingWhereQuoteParityDoesNot) {
  const struct {
    const char* name;
    std::wstring text;
    NQCSVDialect::QuoteInField rule;
    char comment;
    std::vector<std::size_t> cuts;
  } cases[] = {
      // `12"` is text: the line breaks after it are row ends.
      {"StrayQuoteIsText", L"a,12\"\nb\nc,\"x\ny\"\nd", NQCSVDialect::QuoteInField::Literal, 0, {6, 8, 16}},
      // The same text by the library's own rule: the stray quote opens quoting up to the next one, which closes it.
      {"StrayQuoteOpens", L"a,12\"\nb\nc,\"x\ny\"\nd", NQCSVDialect::QuoteInField::OpensQuoting, 0, {13}},
      // A quote after a closing one is dropped with the rest of the field: no quoting opens.
      {"QuoteAfterClosing", L"\"a\"b\"\nc\nd", NQCSVDialect::QuoteInField::Literal, 0, {6, 8}},
      // A comment line with one quote: the lines after it are rows all the same.
      {"QuoteInComment", L"#it's \"x\nb\nc", NQCSVDialect::QuoteInField::OpensQuoting, '#', {9, 11}},
      // The mark counts only at a row's start.
      {"MarkInsideARow", L"a,#\"\nb\"\nc", NQCSVDialect::QuoteInField::OpensQuoting, '#', {8}},
      // A comment line inside quoting is field text.
      {"MarkInsideQuoting", L"\"a\n#\"\"\nb\"\nc", NQCSVDialect::QuoteInField::Literal, '#', {10}},
  };
  for (const auto& row : cases) {
    NQCSVDialect dialect;
    dialect.quoteInField = row.rule;
    dialect.commentPrefix = row.comment;
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{2}, std::size_t{3}, row.text.size()}) {
      const auto pieces = detail::cutIntoPieces(row.text.data(), row.text.size(), chunks, dialect);
      std::vector<std::size_t> cuts;
      for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        cuts.push_back(pieces[k].end);
      }
      // Fewer chunks find a subset of the cuts (one a chunk at most); one a code unit finds them all.
      if (chunks == row.text.size()) {
        EXPECT_EQ(cuts, row.cuts) << row.name;
      } else {
        for (const std::size_t cut : cuts) {
          EXPECT_NE(std::find(row.cuts.begin(), row.cuts.end(), cut), row.cuts.end()) << row.name << " " << cut;
        }
      }
    }
  }
}

// Every cut, under every setting, leaves pieces whose rows, read one piece at a time, are the whole text's rows.
TEST(CsvCut, PiecesReadOneByOneGiveTheWholeTextsRowsUnderEverySetting) {
  std::mt19937 random(29);
  ParallelFrom serial(never);
  const std::vector<NQCSVDialect> others = everyOtherSetting();
  for (int round = 0; round != 3000; ++round) {
    const std::wstring text = randomWideText(random, 300);
    NQCSVDialect dialect = others[static_cast<std::size_t>(round) % others.size()];
    dialect.maxFieldSize = 0;
    dialect.lineBreak = round % 2 == 0 ? NQCSVDialect::LineBreak::EachCrAndLf : NQCSVDialect::LineBreak::CrLfAsOne;
    const NQCSVParser::Table whole = NQCSVParser::parse(text, dialect);
    for (const std::size_t chunks : {2, 5, 64}) {
      NQCSVParser::Table joined;
      for (const detail::Piece& piece : detail::cutIntoPieces(text.data(), text.size(), chunks, dialect)) {
        const std::wstring part = text.substr(piece.begin, piece.end - piece.begin);
        for (auto& row : NQCSVParser::parse(part, dialect)) {
          joined.push_back(std::move(row));
        }
      }
      ASSERT_EQ(joined, whole) << showDialect(dialect) << " in " << chunks << ": " << show(text);
    }
  }
}

TEST(CsvParallelParse, GivesTheSerialTableOrRefusalForRandomTextsUnderEveryDialect) {
  std::mt19937 random(11);
  tbb::task_arena arena(4);
  ParallelFrom parallel(1);
  int refusals = 0;
  // Shortened (support/Rounds.h), still 38 long texts and each combination of the other settings 15 times.
  const int rounds = testsupport::rounds(1500);
  for (int round = 0; round != rounds; ++round) {
    const std::wstring text = randomWideText(random, round % 10 == 0 ? 5000 : 400);
    for (const NQCSVDialect& dialect : everyDialect(round)) {
      Parsed expected;
      {
        ParallelFrom serial(never);
        expected = parseUnder(text, dialect);
      }
      Parsed parsed;
      arena.execute([&] { parsed = parseUnder(text, dialect); });
      refusals += expected.refused ? 1 : 0;
      ASSERT_EQ(parsed, expected) << showDialect(dialect) << ": " << show(text) << "\nparallel: " << parsed.describe()
                                  << "\nserial: " << expected.describe();
    }
  }
  EXPECT_GT(refusals, rounds / 15); // the strict readings were put to the test
}

// Strict texts that are valid but for one fault late in the text: the refusal names the fault's own place.
TEST(CsvParallelParse, RefusesWithTheFirstFaultsLineAndColumn) {
  std::wstring text;
  for (int i = 0; i != 2000; ++i) {
    text += L"a,\"b\r\nc\",d\r\n";
  }
  const std::wstring faulty = text + L"x,y\"z\r\n" + text + L"\"q\"w\r\n";
  tbb::task_arena arena(4);
  ParallelFrom parallel(64);
  NQCSVDialect dialect = NQCSVDialect::rfc4180();
  dialect.strict = true;
  Parsed parsed;
  arena.execute([&] { parsed = parseUnder(faulty, dialect); });
  ASSERT_TRUE(parsed.refused);
  EXPECT_EQ(parsed.reason, NQCSVError::Reason::QuoteInUnquotedField);
  EXPECT_EQ(parsed.line, 4001U); // two lines per record: one inside the quoted field
  EXPECT_EQ(parsed.column, 4U);
}

TEST(CsvParallelParse, KeepsARecordWholeWhenQuotingSpansManyChunks) {
  std::wstring text = L"id,note\n1,\"";
  for (int i = 0; i != 20000; ++i) {
    text += i % 7 == 0 ? L"\n" : i % 11 == 0 ? L"\"\"" : L"w,";
  }
  text += L"\",end\n2,short\n3,\"still open";
  const NQCSVParser::Table expected = serialParse(text);
  tbb::task_arena arena(4);
  ParallelFrom parallel(1);
  NQCSVParser::Table table;
  arena.execute([&] { table = NQCSVParser::parse(text); });
  EXPECT_EQ(table, expected);
  EXPECT_EQ(table.size(), 4U);
}

// Random tables rich in the code units that need quoting, with rows of no fields and lone empty fields, also last.
NQCSVParser::Table randomParsedTable(std::mt19937& random) {
  static const wchar_t units[] = {L'a', L',', L'"', L'\n', L'\r', L' ', 0xE9, 0xFEFF, L';', L'\t', L'#'};
  std::uniform_int_distribution<int> rows(0, 60);
  std::uniform_int_distribution<int> fields(0, 4);
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof units / sizeof units[0] - 1);
  NQCSVParser::Table table(static_cast<std::size_t>(rows(random)));
  for (auto& row : table) {
    row.resize(static_cast<std::size_t>(fields(random)));
    for (auto& field : row) {
      field.resize(static_cast<std::size_t>(length(random)));
      for (wchar_t& c : field) {
        c = units[pick(random)];
      }
    }
  }
  if (!table.empty() && random() % 4 == 0) {
    table.back() = {std::wstring()}; // the last row a lone empty field, written `""`
  }
  return table;
}

TEST(CsvParallelCompose, GivesTheSerialTextForRandomTablesUnderEveryDialect) {
  std::mt19937 random(13);
  tbb::task_arena arena(4);
  ParallelFrom parallel(1);
  // Shortened (support/Rounds.h), still each combination of the other settings 20 times.
  const int rounds = testsupport::rounds(2000);
  // Where the process may run only one thread (a machine or container of one core) the compose is serial, and
  // reserves room for some quoting instead of the exact size.
  std::size_t threads = 0;
  arena.execute([&] { threads = detail::csvConcurrency(); });
  for (int round = 0; round != rounds; ++round) {
    const NQCSVParser::Table table = randomParsedTable(random);
    for (const NQCSVDialect& dialect : everyDialect(round)) {
      const std::wstring expected = serialCompose(table, dialect);
      std::wstring text;
      arena.execute([&] { text = NQCSVParser::compose(table, dialect); });
      ASSERT_EQ(text, expected) << showDialect(dialect) << ": " << show(table);
      std::size_t written = 0;
      for (const auto& row : table) {
        written += row.empty() ? 0 : 1;
      }
      // Below these sizes the serial compose runs, or the string uses its own buffer.
      if (threads >= 2 && written >= 2 && text.size() >= 8) {
        // The capacity one reservation of the final size gives: the size itself with libstdc++, rounded up to
        // the allocation granule with libc++. Growing while appending would leave more.
        std::wstring sized;
        sized.reserve(text.size());
        EXPECT_EQ(text.capacity(), sized.capacity()) << "sized exactly, in one allocation";
      }
    }
  }
}

// Random UTF-8 texts: the code units with a meaning, a two-byte letter, the byte-order mark's bytes and a stray
// continuation byte (not UTF-8, which a strict reading refuses).
std::string randomUtf8(std::mt19937& random, std::size_t maxPieces) {
  static const char* const pieces[] = {
      "a", "b", ",", ",", "\"", "\"", "\n", "\r", " ", "\xC3\xA9", "\xEF\xBB\xBF", "\x80", "xyz", ";", "\t", "#"};
  std::uniform_int_distribution<std::size_t> length(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
  std::string text;
  for (std::size_t n = length(random); n != 0; --n) {
    const std::size_t k = pick(random);
    if (k != 11 || random() % 8 == 0) { // invalid bytes rarely, so that most strict readings get through
      text += k == 12 && random() % 2 == 0 ? std::string(50, 'y') : pieces[k];
    }
  }
  return text;
}

// What NQCSVTable::parse gave: every field of every row, or the refusal with its place.
struct ParsedTable {
  std::vector<std::vector<std::string>> rows;
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const ParsedTable& a, const ParsedTable& b) {
    return a.refused == b.refused && a.rows == b.rows &&
           (!a.refused || (a.reason == b.reason && a.line == b.line && a.column == b.column));
  }
};

ParsedTable tableUnder(const std::string& text, const NQCSVDialect& dialect, std::string* composed = nullptr) {
  ParsedTable parsed;
  try {
    const NQCSVTable table = NQCSVTable::parse(text, dialect);
    for (std::size_t r = 0; r != table.getRowCount(); ++r) {
      auto& row = parsed.rows.emplace_back();
      for (std::size_t f = 0; f != table.getFieldCount(r); ++f) {
        row.emplace_back(table.getField(r, f));
      }
    }
    if (composed != nullptr) {
      *composed = NQCSVTable::compose(table, dialect);
    }
  } catch (const NQCSVError& error) {
    parsed.refused = true;
    parsed.reason = error.getReason();
    parsed.line = error.getLine();
    parsed.column = error.getColumn();
  }
  return parsed;
}

TEST(CsvParallelTable, GivesTheSerialTableRefusalAndTextForRandomTextsUnderEveryDialect) {
  std::mt19937 random(17);
  tbb::task_arena arena(4);
  ParallelFrom parallel(1);
  int refusals = 0;
  // Shortened (support/Rounds.h), still 38 long texts and each combination of the other settings 15 times.
  const int rounds = testsupport::rounds(1500);
  for (int round = 0; round != rounds; ++round) {
    const std::string text = randomUtf8(random, round % 10 == 0 ? 4000 : 300);
    for (const NQCSVDialect& dialect : everyDialect(round)) {
      ParsedTable expected;
      std::string expectedText;
      {
        ParallelFrom serial(never);
        expected = tableUnder(text, dialect, &expectedText);
      }
      ParsedTable parsed;
      std::string composed;
      arena.execute([&] { parsed = tableUnder(text, dialect, &composed); });
      refusals += expected.refused ? 1 : 0;
      ASSERT_TRUE(parsed == expected) << showDialect(dialect) << ": " << ::testing::PrintToString(text);
      ASSERT_EQ(composed, expectedText) << showDialect(dialect) << ": " << ::testing::PrintToString(text);
    }
  }
  EXPECT_GT(refusals, rounds / 15);
}

// Fields of more than 65535 bytes are indexed apart; the join must lay them out as the serial build does.
TEST(CsvParallelTable, KeepsLongFieldsAcrossPieces) {
  std::string text;
  for (int i = 0; i != 200; ++i) {
    text += std::to_string(i) + ",short," + std::string(i % 9 == 0 ? 70000 : 10, 'a' + i % 26) + "\n";
  }
  ParsedTable expected;
  {
    ParallelFrom serial(never);
    expected = tableUnder(text, NQCSVDialect{});
  }
  tbb::task_arena arena(4);
  ParallelFrom parallel(64);
  ParsedTable parsed;
  arena.execute([&] { parsed = tableUnder(text, NQCSVDialect{}); });
  EXPECT_TRUE(parsed == expected);
  EXPECT_EQ(parsed.rows.size(), 200U);
}

// Each piece of the parallel table parse is read into a part of the buffer its tally sizes: the piece's length less
// the code units the reading certainly drops. A tally above what a reading really drops would make that part too
// small (the parse then falls back to the serial reading, so the tables above would not show it).
TEST(CsvCut, APiecesTallyNeverExceedsWhatItsReadingDrops) {
  std::mt19937 random(23);
  for (int round = 0; round != 1500; ++round) {
    const std::string text = randomUtf8(random, 300);
    for (const bool crLfAsOne : {false, true}) {
      NQCSVDialect dialect = everyOtherSetting()[static_cast<std::size_t>(round) % everyOtherSetting().size()];
      dialect.maxFieldSize = 0;
      dialect.lineBreak = crLfAsOne ? NQCSVDialect::LineBreak::CrLfAsOne : NQCSVDialect::LineBreak::EachCrAndLf;
      for (const std::size_t chunks : {1, 3, 16}) {
        for (const detail::Piece& piece : detail::cutIntoPieces(text.data(), text.size(), chunks, dialect, true)) {
          const std::string_view part(text.data() + piece.begin, piece.end - piece.begin);
          std::size_t kept = 0;
          for (const NQCSVTable::Row row : NQCSVTable::parse(part, dialect)) {
            for (const std::string_view field : row) {
              kept += field.size();
            }
          }
          ASSERT_LE(kept + piece.tally.removable(), part.size())
              << ::testing::PrintToString(std::string(part)) << " " << showDialect(dialect);
        }
      }
    }
  }
}

// A text of many rows for the calls from inside parallel work.
std::wstring manyRows() {
  std::wstring text;
  for (int i = 0; i != 3000; ++i) {
    text += std::to_wstring(i) + L",\"a, \"\"b\"\"\nc\"," + std::wstring(static_cast<std::size_t>(i % 17), L'x') +
            (i % 5 == 0 ? L"\r\n" : L"\n");
  }
  return text;
}

TEST(CsvParallelParse, WorksFromInsideAParallelLoopBody) {
  const std::wstring text = manyRows();
  const NQCSVParser::Table expected = serialParse(text);
  const std::wstring composed = serialCompose(expected);
  ParallelFrom parallel(64);
  std::atomic<int> wrong{0};
  NQParallelWorker::paralell_for(0, 16, [&](std::size_t) {
    if (NQCSVParser::parse(text) != expected || NQCSVParser::compose(expected) != composed) {
      wrong.fetch_add(1);
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CsvParallelParse, WorksInsideAnEnclosingTaskArena) {
  const std::wstring text = manyRows();
  const NQCSVParser::Table expected = serialParse(text);
  const std::wstring composed = serialCompose(expected);
  ParallelFrom parallel(64);
  for (const int threads : {1, 2, 3}) {
    tbb::task_arena arena(threads);
    NQCSVParser::Table table;
    std::wstring text2;
    arena.execute([&] {
      table = NQCSVParser::parse(text);
      text2 = NQCSVParser::compose(table);
    });
    EXPECT_EQ(table, expected) << threads << " threads";
    EXPECT_EQ(text2, composed) << threads << " threads";
  }
}

// A call made from a task whose group is cancelled: the parallel work it starts is cancelled with it, and the
// result must still be whole.
TEST(CsvParallelParse, IsWholeEvenWhenTheEnclosingTaskGroupIsCancelled) {
  const std::wstring text = manyRows();
  const NQCSVParser::Table expected = serialParse(text);
  const std::wstring composed = serialCompose(expected);
  ParallelFrom parallel(64);
  tbb::task_arena arena(4);
  NQCSVParser::Table table;
  std::wstring text2;
  arena.execute([&] {
    tbb::task_group group;
    group.run([&] {
      group.cancel();
      table = NQCSVParser::parse(text);
      text2 = NQCSVParser::compose(expected);
    });
    group.wait();
  });
  EXPECT_EQ(table, expected);
  EXPECT_EQ(text2, composed);
}

} // namespace
