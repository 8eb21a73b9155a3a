/*
 * Tests getDouble, which reads a wide field as a number in the manner of wcstod: white space may
 * come before the number, nothing may follow it, and a result out of range still counts as read. A
 * table fixes single texts, one test changes the numeric locale, and two compare the result with
 * referenceRead bit for bit, the second in four rounding modes. Locale and rounding mode outlive a
 * test, so the tests that set them put them back at the end.
 */
#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;

namespace {

// No case in the table expects this number, so a failed read that still writes is noticed.
constexpr double untouched = -12345.678; // what the referenced value holds before each call

struct NumberCase {
  std::wstring text;
  bool succeeds;
  double value; // expected when it succeeds
};

// The text is wide and the stream narrow, so only its length is printed; cases of equal length can
// look alike.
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
  // Plain comparison is enough for infinities, but not for NaN, which is unequal to itself and has
  // its own test below.
  EXPECT_EQ(value, c.succeeds ? c.value : untouched);
}

// The s suffix keeps the code units behind a NUL, which a plain literal would lose on conversion.
// "12\0x"s has four units, yet reads as 12 because reading stops at the NUL. The literal with NUL
// and 5 is split in two, since \05 would be a single octal escape.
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

TEST(NQCSVImportHelper, ReadsTheDecimalPointOfTheCurrentLocale) {
  // A locale with a decimal comma: the test setup generates de_DE.UTF-8 (tools/install-deps.sh test).
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char *found = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                           "German_Germany.1252"}) { // the last: Windows' name
    // setlocale returns null and changes nothing when a locale is not installed, so the loop goes
    // on to the next name.
    if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) {
      break;
    }
  }
  ASSERT_NE(found, nullptr) << "no locale with a decimal comma: run tools/install-deps.sh test";
  double comma = untouched;
  double period = untouched;
  const bool commaRead = NQCSVImportHelper::getDouble(L"1,5", comma);
  const bool periodRead = NQCSVImportHelper::getDouble(L"1.5", period);
  // Put back before the checks, so that they run in the old locale. The old name was copied into a
  // std::string because a later setlocale call may overwrite the buffer it returns.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_TRUE(commaRead);
  EXPECT_EQ(comma, 1.5);
  // With a decimal comma, reading "1.5" stops after the 1, and the rest makes the whole field
  // fail.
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
  // A stop at the start means that no number was found, and a stop before the NUL means that
  // something follows it.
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
    std::wstring text = form(random) == 0 ? L"-" : form(random) == 0 ? L"+" : L"";
    // Usually 0 to 7 digits, but in one case of eight up to 21, more than a double can hold
    // exactly. No digits at all is possible too, so the texts include ones that must fail.
    text += digits(count(random) % (form(random) == 0 ? 22 : 8));
    if (form(random) < 6) {
      text += L"." + digits(count(random) % (form(random) == 0 ? 22 : 6));
    }
    if (form(random) == 0) {
      // The exponent is at most 21, or in one case of eight a multiple of 17 up to 357, which
      // passes the range of a double at both ends.
      text += (form(random) < 4 ? L"e" : L"E") + std::wstring(form(random) < 3 ? L"-" : L"") +
              std::to_wstring(count(random) * (form(random) == 0 ? 17 : 1));
    }
    double expected = untouched;
    double actual = untouched;
    const bool expectedRead = referenceRead(text, expected);
    ASSERT_EQ(NQCSVImportHelper::getDouble(text, actual), expectedRead) << std::string(text.begin(), text.end());
    // Comparing bytes tells -0.0 from 0.0, which == would not. After a failed read both values
    // must still be the starting one.
    ASSERT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0) << std::string(text.begin(), text.end());
  }
}

TEST(NQCSVImportHelper, RoundsAsWcstodDoesInEveryRoundingMode) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // These values mostly fall between two doubles, so the mode decides the result.
    // 9007199254740993 is 2^53 + 1, halfway between its neighbours ending in 992 and 994: upward
    // gives the latter, downward the former.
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
  // The mode belongs to the thread and would change the arithmetic of later tests. The comparisons
  // above use EXPECT, so a mismatch does not leave before this line.
  std::fesetround(FE_TONEAREST);
}

} // namespace
