#include "CsvTestSupport.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/NQCSVWriter.h>
#include <TarnNqUtility/text/internal/CsvSniff.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using csvtest::rowsOf;
using Rows = std::vector<std::vector<std::string>>;

namespace {

struct SniffCase {
  const char* what;
  std::string sample;
  std::optional<detail::SniffGuess> guess; // none: no guess
};

detail::SniffGuess make(char separator, bool crLf, bool mark, bool literal, bool header) {
  detail::SniffGuess g;
  g.separator = separator;
  g.crLf = crLf;
  g.byteOrderMark = mark;
  g.literalQuotes = literal;
  g.headerRow = header;
  return g;
}

std::string repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i != times; ++i) {
    text += line;
  }
  return text;
}

TEST(CsvSniff, GuessesTheDialectOfASampleOrSaysItCannot) {
  const SniffCase cases[] = {
      {"commas, a header", "id,name,amount\n1,ab,2.5\n2,cd,3\n", make(',', false, false, false, true)},
      {"semicolons, decimal commas", "id;amount\n1;2,5\n2;3,75\n", make(';', false, false, false, true)},
      {"tabs, CR LF", "zone\tcode\r\nEurope/Paris\tFR\r\nAsia/Tokyo\tJP\r\n", make('\t', true, false, false, true)},
      {"bars, no header", "1|2|3\n4|5|6\n", make('|', false, false, false, false)},
      {"a byte-order mark", "\xEF\xBB\xBFx,y\n1,2\n3,4\n", make(',', false, true, false, true)},
      {"quoted separators and line breaks", "a,b\n\"x,y\nz\",1\n\"p;q\",2\n", make(',', false, false, false, true)},
      {"a stray quote", "name,size\nscreen 12\",3\nbox,4\n", make(',', false, false, true, true)},
      {"text columns of one length", "code,city\nAB1,Paris\nCD2,Tokyo\n", make(',', false, false, false, true)},
      {"first record like the rest", "10,20\n30,40\n50,60\n", make(',', false, false, false, false)},
      {"a repeated name is data", "a,a\nb,c\nd,e\n", make(',', false, false, false, false)},
      {"no last line break", "x;y\n1;2", make(';', false, false, false, true)},
      {"empty lines between records", "x,y\n\n1,2\n\n3,4\n", make(',', false, false, false, true)},
      {"one odd line in many", "title\n" + repeat("1,2,3\n", 20), make(',', false, false, false, false)},
      {"two separators fit", "a,b;c\nd,e;f\n", std::nullopt},
      {"one column", "a\nb\nc\n", std::nullopt},
      {"ragged records", "a,b\nc,d,e\nf\n", std::nullopt},
      {"quoting never closed", "a,\"b\nc,d\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const SniffCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<detail::SniffGuess> got = detail::sniffSample(c.sample);
    ASSERT_EQ(got.has_value(), c.guess.has_value());
    if (got.has_value()) {
      EXPECT_EQ(got->separator, c.guess->separator);
      EXPECT_EQ(got->crLf, c.guess->crLf);
      EXPECT_EQ(got->byteOrderMark, c.guess->byteOrderMark);
      EXPECT_EQ(got->literalQuotes, c.guess->literalQuotes);
      EXPECT_EQ(got->headerRow, c.guess->headerRow);
    }
  }
}

TEST(CsvSniff, LooksAtTheFirst64KiBAndDropsTheRecordCutThere) {
  // A few long records of two fields, the limit falling inside one of them, then text of another shape that is
  // never looked at. Taken for whole, the cut record (one field so far) would be one odd record in five.
  std::string sample = "name,n\n";
  while (sample.size() < detail::sniffLimit) {
    sample += std::string(20000, 'x') + ",1\n";
  }
  ASSERT_NE(sample[detail::sniffLimit - 1], '\n');
  const std::string beyond = repeat("x;y;z;w\n", 20000);
  const std::optional<detail::SniffGuess> guess = detail::sniffSample(sample + beyond);
  ASSERT_TRUE(guess.has_value());
  EXPECT_EQ(guess->separator, ',');
  EXPECT_TRUE(guess->headerRow);
  // The same 64 KiB as a whole file: its short last record counts, and the records no longer agree.
  EXPECT_FALSE(detail::sniffSample(sample.substr(0, detail::sniffLimit)).has_value());
}

std::string fixture(const char* name) {
  std::ifstream in(std::string(TARNNQ_TEXT_TEST_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NQCSVDialectSniff, ReadsRealFilesWithTheDialectItGuesses) {
  // Sniff, then read: the records are those of the dialect the file was written with.
  struct SniffCase {
    const char* file;
    NQCSVDialect written;
    bool header;
  };
  NQCSVDialect semicolons; // as a spreadsheet program writes them: CR LF
  semicolons.separator = ';';
  semicolons.lineBreak = NQCSVDialect::LineBreak::CrLfAsOne;
  NQCSVDialect strayQuote;
  strayQuote.lineBreak = NQCSVDialect::LineBreak::CrLfAsOne;
  strayQuote.quoteInField = NQCSVDialect::QuoteInField::Literal;
  const SniffCase cases[] = {
      {"semicolon_decimal_comma.csv", semicolons, true},
      {"stray_quote.csv", strayQuote, true},
  };
  for (const SniffCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    ASSERT_FALSE(text.empty());
    const std::optional<NQCSVSniffed> sniffed = NQCSVDialect::sniff(text);
    ASSERT_TRUE(sniffed.has_value());
    EXPECT_EQ(sniffed->dialect, c.written);
    EXPECT_EQ(sniffed->hasHeaderRow, c.header);
    EXPECT_EQ(rowsOf(NQCSVTable::parse(text, sniffed->dialect)), rowsOf(NQCSVTable::parse(text, c.written)));
  }
}

TEST(NQCSVDialectSniff, GuessesWhatTheWriterWroteUnderEachSeparatorLineBreakAndMark) {
  // Tables written by NQCSVWriter under each dialect the sniff can tell, with fields that hold the separator,
  // quotes and line breaks (written quoted), but none of the other separators: the guess is the dialect written,
  // and reading with it gives the table back.
  std::mt19937 random(7);
  const std::string pieces[] = {"a", "Zo\xC3\xAB", "7", " ", "\"", "\n", "\r\n", "12.5", ""};
  for (const char separator : {',', ';', '\t', '|'}) {
    for (const auto lineBreak : {NQCSVDialect::LineBreak::EachCrAndLf, NQCSVDialect::LineBreak::CrLfAsOne}) {
      for (const bool mark : {false, true}) {
        NQCSVDialect dialect;
        dialect.separator = separator;
        dialect.lineBreak = lineBreak;
        dialect.skipByteOrderMark = mark;
        const std::size_t width = 2 + random() % 5;
        Rows rows(1 + random() % 40, std::vector<std::string>(width));
        for (std::vector<std::string>& row : rows) {
          for (std::string& field : row) {
            for (std::size_t n = random() % 4; n != 0; --n) {
              field += pieces[random() % std::size(pieces)];
            }
            field += random() % 5 == 0 ? std::string(1, separator) : "x"; // never empty, sometimes quoted
          }
        }
        rows[0][0] = "id"; // a header over a column of whatever
        std::ostringstream out;
        if (mark) {
          out << "\xEF\xBB\xBF";
        }
        NQCSVWriter writer(out, dialect);
        for (const std::vector<std::string>& row : rows) {
          writer.write(std::vector<std::string_view>(row.begin(), row.end()));
        }
        writer.close();
        const std::string text = out.str();
        const std::optional<NQCSVSniffed> sniffed = NQCSVDialect::sniff(text);
        ASSERT_TRUE(sniffed.has_value()) << csvtest::show(std::wstring(text.begin(), text.end()));
        EXPECT_EQ(sniffed->dialect.separator, separator);
        EXPECT_EQ(sniffed->dialect.skipByteOrderMark, mark);
        // A table whose records never end in CR LF reads the same either way; the writer's CR LF mode always does.
        EXPECT_EQ(sniffed->dialect.lineBreak, lineBreak);
        EXPECT_EQ(rowsOf(NQCSVTable::parse(text, sniffed->dialect)), rows);
      }
    }
  }
}

} // namespace
