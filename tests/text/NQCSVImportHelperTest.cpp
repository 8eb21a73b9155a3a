#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;

namespace {

constexpr double untouched = -12345.678; // what the referenced value holds before each call

struct NumberCase {
  std::wstring text;
  bool succeeds;
  double value; // expected when it succeeds
};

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
  // A locale with a decimal comma, if the machine has one.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char *found = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) {
      break;
    }
  }
  if (found == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  double comma = untouched;
  double period = untouched;
  const bool commaRead = NQCSVImportHelper::getDouble(L"1,5", comma);
  const bool periodRead = NQCSVImportHelper::getDouble(L"1.5", period);
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_TRUE(commaRead);
  EXPECT_EQ(comma, 1.5);
  EXPECT_FALSE(periodRead);
  EXPECT_EQ(period, untouched);
}

} // namespace
