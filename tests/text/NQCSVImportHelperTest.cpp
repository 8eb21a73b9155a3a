/*
 * Checks that getDouble, readDouble and readInteger accept a text just when the whole of it is one
 * number (for getDouble, up to its first NUL), and that a refusal leaves the caller's variable as
 * it was. Tables of hand-picked texts pin down the edge cases, and generated texts are compared
 * with wcstod, strtod or from_chars as the reference. getDouble follows the process locale, skips
 * leading white space and lets large numbers become infinity, while readDouble ignores the locale,
 * refuses both and takes its decimal separator as an argument. Tests that switch the locale or the
 * rounding mode have to put it back, because later tests run in the same process.
 */
#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <support/ManyThreads.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <stdexcept>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;

namespace {

// No table row expects this number, so a refused read that still writes to its argument shows up
// as a changed value.
constexpr double untouched = -12345.678; // what the referenced value holds before each call

// One row of the getDouble table. A refused row writes 0 as its value, which is never compared:
// the test then expects the variable to hold `untouched`.
struct NumberCase {
  std::wstring text;
  bool succeeds;
  double value; // expected when it succeeds
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NumberCase. It shows the length instead of the text: L"12.5" prints as "text of 4 code units
// -> 12.5".
void PrintTo(const NumberCase &c, std::ostream *os) {
  *os << "text of " << c.text.size() << " code units" << (c.succeeds ? " -> " : " fails");
  if (c.succeeds) {
    *os << c.value;
  }
}

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, ReadsAWholeFieldAsANumberOrLeavesTheValue) {
  const NumberCase &c = GetParam();
  double value = untouched;
  EXPECT_EQ(NQCSVImportHelper::getDouble(c.text, value), c.succeeds);
  EXPECT_EQ(value, c.succeeds ? c.value : untouched);
}

// Rows with a NUL inside need the s suffix: without it the wide string would be built from a
// pointer and end before the NUL. The row of NUL and 5 is split into two literals because "\05" in
// one piece would be a single octal escape.
INSTANTIATE_TEST_SUITE_P(Texts, NumberTable,
                         ::testing::Values(NumberCase{L"", false, 0},            //
                                           NumberCase{L"12.5", true, 12.5},      //
                                           NumberCase{L"-0.25e2", true, -25},    //
                                           NumberCase{L"  7", true, 7},          // leading white space is skipped
                                           NumberCase{L"\t7", true, 7},          //
                                           NumberCase{L"7 ", false, 0},          // trailing white space is not
                                           NumberCase{L"abc", false, 0},         //
                                           NumberCase{L"-", false, 0},           //
                                           NumberCase{L".", false, 0},           //
                                           NumberCase{L"e5", false, 0},          //
                                           NumberCase{L"   ", false, 0},         //
                                           NumberCase{L"1e5x", false, 0},        //
                                           NumberCase{L"1e999", true, HUGE_VAL}, // the range is not checked
                                           NumberCase{L"-1e999", true, -HUGE_VAL},
                                           NumberCase{L"1e-999", true, 0}, // underflow
                                           NumberCase{L"1,5", false, 0},   // the C locale's decimal point is a period
                                           NumberCase{L"inf", true, HUGE_VAL},                                       //
                                           NumberCase{L"-Infinity", true, -HUGE_VAL}, NumberCase{L"0x1A", true, 26}, //
                                           NumberCase{L"+3", true, 3},                                               //
                                           // The text ends at its first NUL: one that starts with NUL is empty.
                                           NumberCase{L"\0"s, false, 0}, //
                                           NumberCase{L"\0"
                                                      L"5"s,
                                                      false, 0},            //
                                           NumberCase{L"12\0x"s, true, 12}, //
                                           NumberCase{L"x\0"s, false, 0}));

TEST(NQCSVImportHelper, ReadsNotANumber) {
  double value = untouched;
  ASSERT_TRUE(NQCSVImportHelper::getDouble(L"nan", value));
  EXPECT_TRUE(std::isnan(value));
}

// The name of the old locale is copied into a string, because a later setlocale call may overwrite
// the buffer that the query returns.
TEST(NQCSVImportHelper, ReadsTheDecimalPointOfTheCurrentLocale) {
  // A locale with a decimal comma: the test setup generates de_DE.UTF-8 (tools/install-deps.sh test).
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char *found = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                           "German_Germany.1252"}) { // the last: Windows' name
    // setlocale returns null for a name the system does not know and then changes nothing, so the
    // loop can go on to the next spelling.
    if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) {
      break;
    }
  }
  // Leaving the test here needs no restoring, since a null result means that none of the calls
  // changed the locale.
  ASSERT_NE(found, nullptr) << "no locale with a decimal comma: run tools/install-deps.sh test";
  double comma = untouched;
  double period = untouched;
  // The results are only stored while the foreign locale is in force and are checked after it has
  // been put back, so a failing check cannot leave the locale switched.
  const bool commaRead = NQCSVImportHelper::getDouble(L"1,5", comma);
  const bool periodRead = NQCSVImportHelper::getDouble(L"1.5", period);
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_TRUE(commaRead);
  EXPECT_EQ(comma, 1.5);
  // With a comma as the decimal point the conversion of "1.5" stops after the 1, and the ".5" left
  // over makes the field fail.
  EXPECT_FALSE(periodRead);
  EXPECT_EQ(period, untouched);
}

} // namespace

namespace {

// What reading the whole text with wcstod alone gives: the reference for every plain decimal number.
bool referenceRead(const std::wstring &text, double &value) {
  if (text.empty()) {
    return false;
  }
  wchar_t *stop = nullptr;
  const double converted = std::wcstod(text.c_str(), &stop);
  // The conversion fails when nothing was read or when something is left before the terminator:
  // "1e5x" stops at the x. The end is recognised by a NUL and not by the length, so this
  // reference, like getDouble, ignores what follows an embedded NUL.
  if (stop == text.c_str() || *stop != L'\0') {
    return false;
  }
  value = converted;
  return true;
}

TEST(NQCSVImportHelper, GivesExactlyWhatWcstodGivesForDecimalNumbers) {
#if defined(_WIN32)
  GTEST_SKIP() << "the C runtime's wcstod misrounds some decimals here (86893.15E-9 comes out one unit in the last "
                  "place low, where getDouble is correctly rounded), so it cannot serve as the reference";
#endif
  // The fixed seed brings a failing text back on the next run. That holds for one standard
  // library, as the distributions may give other numbers in another.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> count(0, 21), pick(0, 9), form(0, 7);
  auto digits = [&](int n) {
    std::wstring d;
    for (int i = 0; i < n; ++i) {
      d += static_cast<wchar_t>(L'0' + pick(random));
    }
    return d;
  };
  for (int i = 0; i < 200000; ++i) {
    // A minus comes up in 1 of 8 texts and a plus in 1 of 8 of the rest.
    std::wstring text = form(random) == 0 ? L"-" : form(random) == 0 ? L"+" : L"";
    // Most texts get up to 7 digits here and 1 in 8 up to 21, more than the 17 significant digits
    // that identify a double. Zero digits are possible too, so texts such as "", "-" and "." occur
    // and refusals are compared as well.
    text += digits(count(random) % (form(random) == 0 ? 22 : 8));
    if (form(random) < 6) {
      text += L"." + digits(count(random) % (form(random) == 0 ? 22 : 6));
    }
    if (form(random) == 0) {
      // The exponent is mostly at most 21, but 1 in 8 is multiplied by 17 and reaches 21 * 17 =
      // 357, beyond the range of a double in both directions.
      text += (form(random) < 4 ? L"e" : L"E") + std::wstring(form(random) < 3 ? L"-" : L"") +
              std::to_wstring(count(random) * (form(random) == 0 ? 17 : 1));
    }
    double expected = untouched;
    double actual = untouched;
    const bool expectedRead = referenceRead(text, expected);
    ASSERT_EQ(NQCSVImportHelper::getDouble(text, actual), expectedRead) << std::string(text.begin(), text.end());
    // Comparing the bytes also tells -0.0 from 0.0. When both readings refuse the text, both
    // variables still hold `untouched`, so this line checks that too.
    ASSERT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0) << std::string(text.begin(), text.end());
  }
}

// The rounding mode stays in force until it is set again. The checks on the readings are EXPECT
// and not ASSERT, so a mismatch does not leave the test before the mode is reset at the end.
TEST(NQCSVImportHelper, RoundsAsWcstodDoesInEveryRoundingMode) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // 9007199254740993 is 2^53 + 1, halfway between two doubles: rounding to nearest gives
    // 9007199254740992 and rounding upward gives 9007199254740994. A reader that always rounds to
    // nearest would therefore fail here.
    for (const std::wstring text : {L"0.1", L"-0.3", L"2374.20", L"9007199254740993", L"1.7976931348623157e22",
                                    L"123456789012345678e-5", L"-4.9e-3"}) {
      double expected = untouched;
      double actual = untouched;
      const bool expectedRead = referenceRead(text, expected);
      EXPECT_EQ(NQCSVImportHelper::getDouble(text, actual), expectedRead);
      EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0)
          << std::string(text.begin(), text.end()) << " in rounding mode " << mode;
    }
  }
  std::fesetround(FE_TONEAREST);
}

} // namespace

// readDouble and readInteger.
namespace {

// The integer counterpart of `untouched`: no table row expects it, so a write by a refused read is
// noticed.
constexpr long long untouchedInteger = -4242;

// Stricter than == for zeros, since -0.0 and 0.0 differ here, and usable for NaNs, which match
// when their sign and payload bits do.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// One row that has to hold for narrow and wide text and for both separators. The test widens the
// text character by character, so a row should keep to ASCII.
struct DoubleCase {
  std::string text;
  bool succeeds;
  double value;
};

// The backticks make leading and trailing white space visible in a failure message.
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << "`" << c.text << "`"; }

class ReadDoubleTable : public ::testing::TestWithParam<DoubleCase> {};

// Reads each row five ways: narrow and wide with the default separator, narrow and wide with a
// comma, and narrow with an explicit period. The later results are compared with the first one,
// which after a refusal is `untouched`, so they also have to leave their variables alone.
TEST_P(ReadDoubleTable, ReadsTheWholeTextAsOneNumber) {
  const DoubleCase& c = GetParam();
  double value = untouched;
  EXPECT_EQ(NQCSVImportHelper::readDouble(c.text, value), c.succeeds);
  EXPECT_TRUE(sameBits(value, c.succeeds ? c.value : untouched)) << value;
  double wide = untouched;
  EXPECT_EQ(NQCSVImportHelper::readDouble(std::wstring(c.text.begin(), c.text.end()), wide), c.succeeds);
  EXPECT_TRUE(sameBits(wide, value));
  // With the comma as the decimal separator the text with its periods and commas swapped reads the same, and
  // the period is what the comma is by default: no part of a number.
  std::string swapped = c.text;
  for (char& ch : swapped) {
    // Both characters are exchanged in one step, since two replacements in a row would turn every
    // separator into the same one. "12.5" becomes "12,5" and is read, while "1,5" becomes "1.5"
    // and is refused.
    ch = ch == '.' ? ',' : ch == ',' ? '.' : ch;
  }
  double comma = untouched;
  EXPECT_EQ(NQCSVImportHelper::readDouble(swapped, comma, ','), c.succeeds) << swapped;
  EXPECT_TRUE(sameBits(comma, value)) << swapped;
  double wideComma = untouched;
  EXPECT_EQ(NQCSVImportHelper::readDouble(std::wstring(swapped.begin(), swapped.end()), wideComma, L','), c.succeeds);
  EXPECT_TRUE(sameBits(wideComma, value));
  double period = untouched;
  EXPECT_EQ(NQCSVImportHelper::readDouble(c.text, period, '.'), c.succeeds);
  EXPECT_TRUE(sameBits(period, value));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadDoubleTable,
    ::testing::Values(DoubleCase{"", false, 0}, DoubleCase{"12.5", true, 12.5}, DoubleCase{"-0.25e2", true, -25},
                      DoubleCase{"+3", true, 3}, DoubleCase{"-0", true, -0.0}, DoubleCase{".5", true, 0.5},
                      DoubleCase{"5.", true, 5}, DoubleCase{"1E3", true, 1000},
                      DoubleCase{"0.1000000000000000055511151231257827", true, 0.1},
                      DoubleCase{"123456789012345678901234567890", true, 123456789012345678901234567890.0},
                      DoubleCase{" 7", false, 0}, DoubleCase{"\t7", false, 0}, // no white space before
                      DoubleCase{"7 ", false, 0}, DoubleCase{"7\n", false, 0}, // nor after
                      DoubleCase{"1,5", false, 0}, DoubleCase{"1.5.", false, 0}, DoubleCase{"1e", false, 0},
                      DoubleCase{"1e+", false, 0}, DoubleCase{"e5", false, 0}, DoubleCase{".", false, 0},
                      DoubleCase{"-", false, 0}, DoubleCase{"+", false, 0}, DoubleCase{"+-1", false, 0},
                      DoubleCase{"--1", false, 0}, DoubleCase{"1e5x", false, 0}, DoubleCase{"abc", false, 0},
                      DoubleCase{"12\0x"s, false, 0}, DoubleCase{"\0"s, false, 0},          // NUL is a character
                      DoubleCase{"1e999", false, 0}, DoubleCase{"-1e999", false, 0},        // too large
                      DoubleCase{"1e-999", true, 0}, DoubleCase{"-1e-999", true, -0.0},     // underflow
                      DoubleCase{"4.9406564584124654e-324", true, 4.9406564584124654e-324}, // subnormal
                      DoubleCase{"inf", true, HUGE_VAL}, DoubleCase{"-Infinity", true, -HUGE_VAL},
                      DoubleCase{"0x1A", true, 26}, DoubleCase{"0x1p-2", true, 0.25}, DoubleCase{"0x", false, 0},
                      DoubleCase{"1.7976931348623157e308", true, 1.7976931348623157e308}));

// Pins down that a comma separator brings no thousands separator with it: "1.234,5" and "1,234,5"
// are both refused. The hexadecimal form takes the comma as well: "0x1,8p1" is 1.5 * 2 = 3. In
// "nan(1,2)" the comma must not turn into an accepted payload character.
TEST(NQCSVImportHelper, ReadsADecimalCommaWithoutGrouping) {
  const struct {
    const char* text;
    bool succeeds;
    double value;
  } cases[] = {{"1234,5", true, 1234.5},
               {"-0,25e2", true, -25},
               {",5", true, 0.5},
               {"5,", true, 5},
               {"12", true, 12},
               {"1e3", true, 1000},
               {"inf", true, HUGE_VAL},
               {"0x1,8p1", true, 3},
               {"1.5", false, 0},
               {"1.234,5", false, 0},
               {"1,234,5", false, 0},
               {"1 234,5", false, 0},
               {" 1,5", false, 0},
               {"1,5 ", false, 0},
               {",", false, 0},
               {"nan(1,2)", false, 0},
               {"0,1000000000000000055511151231257827", true, 0.1}};
  for (const auto& c : cases) {
    double value = untouched;
    EXPECT_EQ(NQCSVImportHelper::readDouble(c.text, value, ','), c.succeeds) << c.text;
    EXPECT_TRUE(sameBits(value, c.succeeds ? c.value : untouched)) << c.text << " gave " << value;
  }
  // A text of 203 characters, for a reader that might copy the text into a buffer of fixed size to
  // change the separator. The final ",5" adds 0.5, far less than the gap between neighbouring
  // doubles near 1e200, so the expected value is 1e200 itself.
  const std::string longText = "1" + std::string(200, '0') + ",5";
  double value = untouched;
  ASSERT_TRUE(NQCSVImportHelper::readDouble(longText, value, ','));
  EXPECT_EQ(value, 1e200);
}

// A separator that is not supported is an error of the caller and not of the text, so it throws
// instead of returning false. This holds even for ';', which would fit the text "1;5", and the
// value is left alone.
TEST(NQCSVImportHelper, RefusesADecimalSeparatorOtherThanPeriodOrComma) {
  double value = untouched;
  for (const char separator : {';', ' ', '\0', 'e'}) {
    EXPECT_THROW((void)NQCSVImportHelper::readDouble("1;5", value, separator), std::invalid_argument);
    EXPECT_THROW((void)NQCSVImportHelper::readDouble(L"1;5", value, static_cast<wchar_t>(separator)),
                 std::invalid_argument);
  }
  EXPECT_EQ(value, untouched);
}

TEST(NQCSVImportHelper, ReadsNotANumberWithItsPayloadAsStrtodDoes) {
  for (const char* text : {"nan", "-NaN", "nan(123)", "nan(0x7)"}) {
    double value = untouched;
    ASSERT_TRUE(NQCSVImportHelper::readDouble(text, value)) << text;
    EXPECT_TRUE(std::isnan(value));
    char* stop = nullptr;
    // Bits are compared because a NaN is unequal to everything under ==, and because the sign and
    // the payload have to match those of strtod too.
    EXPECT_TRUE(sameBits(value, std::strtod(text, &stop))) << text;
  }
  // A payload holds digits, letters and '_' only: with anything else in the parentheses the number is "nan"
  // alone, and what follows it makes the whole text fail.
  double payload = untouched;
  ASSERT_TRUE(NQCSVImportHelper::readDouble("nan(a_Z9)", payload));
  EXPECT_TRUE(std::isnan(payload));
  // Covers a period, a space and a hyphen in the payload and a parenthesis that is never closed.
  for (const char* text : {"nan(1.2)", "nan(1 2)", "nan(1", "-nan(x-y)"}) {
    double value = untouched;
    EXPECT_FALSE(NQCSVImportHelper::readDouble(text, value)) << text;
    EXPECT_EQ(value, untouched) << text;
  }
}

// The reference: strtod of the whole text in the "C" locale (the tests' own), with readDouble's two additions:
// no white space before the number, and too large a number fails.
bool referenceRead(const std::string& text, double& value) {
  // strtod would skip leading white space by itself, so it has to be refused beforehand. The cast
  // is needed because isspace is undefined for negative values, which a plain char may hold.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
    return false;
  }
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this conversion's.
  errno = 0;
  char* stop = nullptr;
  const double converted = std::strtod(text.c_str(), &stop);
  // Comparing with the end by length refuses a text with a NUL inside, and also one where nothing
  // was converted, as the text is not empty here. ERANGE alone is not enough, because underflow
  // may report it too: "1e-999" gives 0 and passes, "inf" is infinite without ERANGE and passes,
  // and "1e999" has both and fails.
  if (stop != text.c_str() + text.size() || (errno == ERANGE && std::isinf(converted))) {
    return false;
  }
  value = converted;
  return true;
}

// Builds a text that is usually a decimal number but may also be empty, a lone sign or malformed,
// so that a comparison covers refusals too. The caller owns the generator, and its seed decides
// the whole sequence of texts.
std::string randomNumberText(std::mt19937_64& random) {
  std::uniform_int_distribution<int> count(0, 24), pick(0, 9), form(0, 15);
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) {
      d += static_cast<char>('0' + pick(random));
    }
    return d;
  };
  const int kind = form(random);
  // 1 call in 16 returns one of the fixed texts, which the digit-by-digit construction below
  // cannot produce: infinities, NaNs, hexadecimal numbers and near misses such as "1e+-3".
  if (kind == 0) {
    static const char* const special[] = {"inf",  "-inf", "Infinity", "nan", "NAN", "0x1.8p3", "-0x.1", "0x10", "1e",
                                          "+.e1", "0x1p", ".e1",      " 1",  "1 ",  "1_0",     "++1",   "1e+-3"};
    return special[static_cast<std::size_t>(count(random)) % std::size(special)];
  }
  std::string text = kind == 1 ? "-" : kind == 2 ? "+" : "";
  // `kind` sets both the sign and the length: kinds 1 to 5, which include the signed ones, get up
  // to 19 digits, and the others up to 7.
  text += digits(count(random) % (kind < 6 ? 20 : 8));
  if (form(random) < 11) {
    text += "." + digits(count(random) % (form(random) < 4 ? 22 : 6));
  }
  if (form(random) < 3) {
    // The larger exponents go up to 24 * 14 = 336, past the largest double near 1.8e308 and, with
    // a minus, below the smallest subnormal near 4.9e-324.
    const int exponent = form(random) < 2 ? count(random) * 14 : count(random);
    text += (form(random) < 8 ? "e" : "E") + std::string(form(random) < 7 ? "-" : "") + std::to_string(exponent);
  }
  return text;
}

TEST(NQCSVImportHelper, ReadDoubleGivesWhatStrtodGivesInTheCLocaleBitForBit) {
  std::mt19937_64 random(13);
  for (int i = 0; i < 300000; ++i) {
    const std::string text = randomNumberText(random);
    double expected = untouched;
    double actual = untouched;
    const bool expectedRead = referenceRead(text, expected);
    ASSERT_EQ(NQCSVImportHelper::readDouble(text, actual), expectedRead) << "`" << text << "`";
    ASSERT_TRUE(sameBits(actual, expected)) << "`" << text << "` " << actual << " vs " << expected;
  }
}

TEST(NQCSVImportHelper, ReadDoubleRoundsAsStrtodDoesInEveryRoundingMode) {
#if defined(_WIN32)
  GTEST_SKIP() << "MinGW-w64's strtod, the reference, rounds to nearest in every rounding mode";
#endif
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // Each mode starts a generator of its own, seeded from the mode's value, so a failure in one
    // mode can be repeated without running the others first.
    std::mt19937_64 random(static_cast<unsigned>(mode) + 1);
    for (int i = 0; i < 20000; ++i) {
      const std::string text = randomNumberText(random);
      double expected = untouched;
      double actual = untouched;
      const bool expectedRead = referenceRead(text, expected);
      const bool actualRead = NQCSVImportHelper::readDouble(text, actual);
      // Compared by hand and not with ASSERT, since ASSERT would return at once and leave the
      // rounding mode changed for the tests that follow.
      if (actualRead != expectedRead || !sameBits(actual, expected)) {
        // The mode has to be reset before FAIL, which leaves the function, and before the doubles
        // are printed, since formatting them may depend on it.
        std::fesetround(FE_TONEAREST);
        FAIL() << "`" << text << "` in rounding mode " << mode << ": " << actual << " vs " << expected;
      }
    }
  }
  std::fesetround(FE_TONEAREST);
}

TEST(NQCSVImportHelper, ReadDoubleIgnoresTheLocaleWhileGetDoubleFollowsIt) {
  // A decimal-comma locale is part of the test setup (tools/install-deps.sh test generates de_DE.UTF-8).
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252"}) { // the last: Windows' name
    if ((found = std::setlocale(LC_ALL, name)) != nullptr) {
      break;
    }
  }
  // Nothing has been changed if no name was accepted, so the test can stop here without restoring.
  ASSERT_NE(found, nullptr) << "the de_DE.UTF-8 locale is missing: run tools/install-deps.sh test";
  double period = untouched;
  double comma = untouched;
  double described = untouched;
  double hex = untouched;
  long long integer = untouchedInteger;
  const bool periodRead = NQCSVImportHelper::readDouble("1234.5", period);
  const bool commaRead = NQCSVImportHelper::readDouble("1,5", comma);
  // The second reading runs only if the first succeeded and overwrites its result, so `hex` ends
  // as 0x1.8p1 = 1.5 * 2 = 3.
  const bool longRead =
      NQCSVImportHelper::readDouble("0.12345678901234567e-3", hex) && NQCSVImportHelper::readDouble("0x1.8p1", hex);
  const bool describedRead = NQCSVImportHelper::getDouble(L"1,5", described);
  const bool integerRead = NQCSVImportHelper::readInteger("-1234", integer);
  // The string from the LC_ALL query describes all categories, even when they differ from each
  // other, so this one call brings them all back. It comes before the checks so that a failure is
  // not reported under the foreign locale.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_TRUE(periodRead);
  EXPECT_EQ(period, 1234.5);
  EXPECT_FALSE(commaRead);
  EXPECT_EQ(comma, untouched);
  EXPECT_TRUE(longRead);
  EXPECT_EQ(hex, 3.0);
  EXPECT_TRUE(describedRead); // the described reading keeps following the process locale
  EXPECT_EQ(described, 1.5);
  EXPECT_TRUE(integerRead);
  EXPECT_EQ(integer, -1234);
}

// One row of the readInteger table. As the test widens the text character by character, a row
// should keep to ASCII.
struct IntegerCase {
  std::string text;
  bool succeeds;
  long long value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "`" << c.text << "`"; }

class ReadIntegerTable : public ::testing::TestWithParam<IntegerCase> {};

// Reads the text in its narrow and its wide form. The second check on the wide form compares with
// the narrow result, so a refusal has to leave both variables alone.
TEST_P(ReadIntegerTable, ReadsTheWholeTextAsOneInteger) {
  const IntegerCase& c = GetParam();
  long long value = untouchedInteger;
  EXPECT_EQ(NQCSVImportHelper::readInteger(c.text, value), c.succeeds);
  EXPECT_EQ(value, c.succeeds ? c.value : untouchedInteger);
  long long wide = untouchedInteger;
  EXPECT_EQ(NQCSVImportHelper::readInteger(std::wstring(c.text.begin(), c.text.end()), wide), c.succeeds);
  EXPECT_EQ(wide, value);
}

// LLONG_MIN is one further from zero than LLONG_MAX, so a reader that builds a positive number
// first and negates it would miss that row. The long row of zeros ending in 1 shows that the range
// is judged by value and not by the number of digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadIntegerTable,
    ::testing::Values(IntegerCase{"", false, 0}, IntegerCase{"0", true, 0}, IntegerCase{"-0", true, 0},
                      IntegerCase{"42", true, 42}, IntegerCase{"+42", true, 42}, IntegerCase{"-42", true, -42},
                      IntegerCase{"007", true, 7}, IntegerCase{"9223372036854775807", true, LLONG_MAX},
                      IntegerCase{"-9223372036854775808", true, LLONG_MIN},
                      IntegerCase{"9223372036854775808", false, 0}, IntegerCase{"-9223372036854775809", false, 0},
                      IntegerCase{"99999999999999999999", false, 0},
                      IntegerCase{"0000000000000000000000000000000000000000000000000000000000000000000000001", true, 1},
                      IntegerCase{"-", false, 0}, IntegerCase{"+", false, 0}, IntegerCase{"+-1", false, 0},
                      IntegerCase{" 1", false, 0}, IntegerCase{"1 ", false, 0}, IntegerCase{"1.0", false, 0},
                      IntegerCase{"1e3", false, 0}, IntegerCase{"0x10", false, 0}, IntegerCase{"1,000", false, 0},
                      IntegerCase{"12\0"s, false, 0}));

// Every byte value in every place of texts of 1 to 19 digits (the lengths read several digits at a time and
// those read one by one), and every pair of bytes in two neighbouring places: only digits make a number.
TEST(NQCSVImportHelper, ReadIntegerRefusesEveryOtherByteInEveryPlace) {
  for (std::size_t length = 1; length <= 19; ++length) {
    const std::string digits = std::string("1234567890123456789").substr(0, length);
    for (std::size_t place = 0; place != length; ++place) {
      for (int byte = 0; byte != 256; ++byte) {
        std::string text = digits;
        text[place] = static_cast<char>(byte);
        const bool digit = byte >= '0' && byte <= '9';
        // A sign counts only in front of at least one digit, which is why a text of length 1
        // cannot have one.
        const bool sign = place == 0 && length > 1 && (byte == '-' || byte == '+');
        // from_chars reads a '-' but not a '+'; 19 digits may also be out of range.
        const char* const first = text.data() + (sign && byte == '+' ? 1 : 0);
        const char* const end = text.data() + text.size();
        long long expected = untouchedInteger;
        const std::from_chars_result r = std::from_chars(first, end, expected);
        // from_chars also succeeds when just the beginning is a number: "12x4" gives 12 and stops
        // at the x. Only reaching the end counts as a whole text. A 9 in the first of 19 places
        // gives 9234567890123456789, above LLONG_MAX, and is refused through r.ec.
        const bool expectedRead = (digit || sign) && r.ec == std::errc() && r.ptr == end;
        long long actual = untouchedInteger;
        const bool read = NQCSVImportHelper::readInteger(text, actual);
        ASSERT_EQ(read, expectedRead) << "byte " << byte << " at " << place << " of " << length;
        // After a partial match `expected` holds the number that was read from the beginning, so a
        // refused text is compared with the sentinel instead.
        ASSERT_EQ(actual, read ? expected : untouchedInteger) << "byte " << byte << " at " << place << " of " << length;
      }
    }
    for (std::size_t place = 0; place + 1 < length; ++place) {
      // Steps of 3 and 5 take 86 * 52 = 4472 pairs in each place, which keeps the running time
      // down over all lengths and places.
      for (int first = 0; first < 256; first += 3) {
        for (int second = 0; second < 256; second += 5) {
          std::string text = digits;
          text[place] = static_cast<char>(first);
          text[place + 1] = static_cast<char>(second);
          const bool digits2 = first >= '0' && first <= '9' && second >= '0' && second <= '9';
          long long actual = untouchedInteger;
          // Pairs of digits are left out because they may form a valid number, and so are pairs
          // that start the text with a sign. What remains holds at least one byte that no integer
          // can contain there.
          if (!digits2 && !(place == 0 && (first == '-' || first == '+'))) {
            ASSERT_FALSE(NQCSVImportHelper::readInteger(text, actual)) << first << " " << second << " at " << place;
          }
        }
      }
    }
  }
}

TEST(NQCSVImportHelper, ReadIntegerAgreesWithFromChars) {
  std::mt19937_64 random(5);
  // Up to 21 digits goes beyond the 19 of LLONG_MAX, so overflow occurs as well as the empty text.
  std::uniform_int_distribution<int> length(0, 21), pick(0, 11);
  for (int i = 0; i < 300000; ++i) {
    std::string text = pick(random) == 0 ? "-" : "";
    for (int n = length(random); n > 0; --n) {
      const int p = pick(random);
      // 2 of the 12 picks give an 'x' or a '-', so many of the texts are broken somewhere in the
      // middle. No '+' is generated, because from_chars refuses it while readInteger accepts it.
      text += p < 10 ? static_cast<char>('0' + p) : p == 10 ? 'x' : '-';
    }
    long long expected = untouchedInteger;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), expected);
    const bool expectedRead = r.ec == std::errc() && r.ptr == text.data() + text.size();
    // from_chars stores 12 for "12x", although the whole text is no integer. The sentinel is put
    // back so that one comparison serves both outcomes.
    if (!expectedRead) {
      expected = untouchedInteger;
    }
    long long actual = untouchedInteger;
    ASSERT_EQ(NQCSVImportHelper::readInteger(text, actual), expectedRead) << "`" << text << "`";
    ASSERT_EQ(actual, expected) << "`" << text << "`";
  }
}

TEST(NQCSVImportHelper, WideFormsRefuseTextOutsideAscii) {
  double value = untouched;
  long long integer = untouchedInteger;
  EXPECT_FALSE(NQCSVImportHelper::readDouble(std::wstring(L"1\x0662"), value)); // an Arabic-Indic digit
  EXPECT_FALSE(NQCSVImportHelper::readDouble(std::wstring(L"\xFF11"), value));  // a full-width digit
  EXPECT_FALSE(NQCSVImportHelper::readInteger(std::wstring(L"\xFF11"), integer));
  // 0x100 + '1' is 0x131, whose low byte is '1' again. A reader that simply cut each wide
  // character down to a byte would accept this text as 11.
  EXPECT_FALSE(NQCSVImportHelper::readInteger(std::wstring(L"1") + static_cast<wchar_t>(0x100 + '1'), integer));
  EXPECT_EQ(value, untouched);
  EXPECT_EQ(integer, untouchedInteger);
  // A wide text of 302 characters, so the conversion to narrow text cannot depend on the input
  // being short. So many threes round to the same double as 1.0 / 3.
  const std::wstring longDecimal = L"0." + std::wstring(300, L'3');
  ASSERT_TRUE(NQCSVImportHelper::readDouble(longDecimal, value));
  EXPECT_EQ(value, 1.0 / 3);
}

// Reading numbers keeps no shared state: threads reading at once all get the answers one thread gets.
TEST(NQCSVImportHelper, GivesTheSameAnswersOnManyThreadsAtOnce) {
  const std::wstring fields[] = {L"id", L"price",   L"note",       L"1", L"2.50", L"a, b",
                                 L"2",  L"-0.25e2", L"say \"hi\"", L"3", L"0x1A", L"x"};
  EXPECT_EQ(testsupport::wrongAnswersOnThreads(4, 300,
                                               [&] {
                                                 double sum = 0;
                                                 for (const std::wstring& field : fields) {
                                                   double value = 0;
                                                   // A refused field adds nothing to the sum, so the
                                                   // headings and notes among the fields must be
                                                   // refused for the total to come out right.
                                                   if (NQCSVImportHelper::getDouble(field, value)) {
                                                     sum += value;
                                                   }
                                                 }
                                                 // The six fields that are numbers add up to 9.5.
                                                 // Each of them and each partial sum is exact in
                                                 // binary, so == is enough.
                                                 return sum == 1 + 2.5 + 2 - 25 + 3 + 26;
                                               }),
            0);
}

} // namespace
