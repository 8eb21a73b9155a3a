/*
 * Checks the conversion of wide text to UTF-8 in a caller's buffer with two tables of cases. The
 * first gives ample room and looks at the bytes produced, or at the refusal of text that is not
 * valid Unicode. The second varies the stated capacity and looks at the result and at the bytes
 * beyond it. Each row becomes a test of its own, named after the row.
 */
#include <TarnNqUtility/platform/WideToUtf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>

using Tarnwick::Vistrelle::Foundation::detail::wideToUtf8;

namespace {

struct EncodingCase {
  const char *name;
  std::wstring text;
  bool converts;
  std::string utf8;   // when it converts
  bool utf32 = false; // the text is a UTF-32 code unit, which a 16-bit wchar_t (Windows) cannot hold
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const EncodingCase &row, std::ostream *out) { *out << row.name; }

class WideToUtf8Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(WideToUtf8Encoding, EncodesEachCodePointOrRefusesTheText) {
  const EncodingCase &row = GetParam();
  // With a 16-bit wchar_t the casts in the table have already cut the value, 0x10000 to 0 for
  // instance, so the row would test a different text.
  if (row.utf32 && WCHAR_MAX <= 0xFFFF) {
    GTEST_SKIP() << "a UTF-32 code unit: wchar_t holds 16 bits (UTF-16) here";
  }
  char out[64];
  // With the buffer full of 'x', a NUL that ends the comparison below must have been written by
  // the conversion.
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(wideToUtf8(row.text.c_str(), out, sizeof out), row.converts);
  if (row.converts) {
    EXPECT_EQ(std::string(out), row.utf8);
  }
}

// Rows sit at the edges where the encoded length changes: 0x7FF still fits two bytes, 0x800 takes
// three. A surrogate pair is joined whatever the width of wchar_t: 0xD83D and 0xDE00 give 0x10000
// + (0x3D << 10) + 0x200 = 0x1F600, four bytes.
const EncodingCase encodingCases[] = {
    {"Empty", L"", true, ""},
    {"Ascii", L"/tmp/a b", true, "/tmp/a b"},
    {"LastOneByte", std::wstring(1, wchar_t(0x7F)), true, "\x7F"},
    {"FirstTwoByte", std::wstring(1, wchar_t(0x80)), true, "\xC2\x80"},
    {"LastTwoByte", std::wstring(1, wchar_t(0x7FF)), true, "\xDF\xBF"},
    {"FirstThreeByte", std::wstring(1, wchar_t(0x800)), true, "\xE0\xA0\x80"},
    {"BelowSurrogates", std::wstring(1, wchar_t(0xD7FF)), true, "\xED\x9F\xBF"},
    {"AboveSurrogates", std::wstring(1, wchar_t(0xE000)), true, "\xEE\x80\x80"},
    {"LastThreeByte", std::wstring(1, wchar_t(0xFFFF)), true, "\xEF\xBF\xBF"},
    {"FirstFourByte", std::wstring(1, static_cast<wchar_t>(0x10000)), true, "\xF0\x90\x80\x80", true},
    {"LastCodePoint", std::wstring(1, static_cast<wchar_t>(0x10FFFF)), true, "\xF4\x8F\xBF\xBF", true},
    {"Mixed", L"Z\u00FCrich-\u65E5\u672C-\U0001F600", true, "Z\xC3\xBCrich-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80"},
    {"SurrogatePairIsOneCodePoint", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), L'!'}, true, "\xF0\x9F\x98\x80!"},
    {"LoneHighSurrogateAtEnd", std::wstring{L'a', wchar_t(0xD800)}, false, ""},
    {"HighSurrogateBeforeAnotherHigh", std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, false, ""},
    {"HighSurrogateBeforeAscii", std::wstring{wchar_t(0xDBFF), L'a'}, false, ""},
    {"LoneLowSurrogate", std::wstring{L'a', wchar_t(0xDC00), L'b'}, false, ""},
    {"LowBeforeHighIsNoPair", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, false, ""},
    {"AboveLastCodePoint", std::wstring(1, static_cast<wchar_t>(0x110000)), false, "", true},
    {"NegativeUnit", std::wstring(1, wchar_t(-1)), false, "", true},
};

INSTANTIATE_TEST_SUITE_P(Table, WideToUtf8Encoding, testing::ValuesIn(encodingCases),
                         [](const testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

struct CapacityCase {
  const char *name;
  const wchar_t *text;
  std::size_t capacity;
  bool converts;
};

void PrintTo(const CapacityCase &row, std::ostream *out) { *out << row.name; }

class WideToUtf8Capacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(WideToUtf8Capacity, NeedsRoomForEveryByteAndTheNul) {
  const CapacityCase &row = GetParam();
  char out[16];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(wideToUtf8(row.text, out, row.capacity), row.converts);
  // The buffer is larger than the capacity passed in, so an overrun lands on filler and is seen
  // here. Rows must keep their capacity within these 16 bytes.
  for (std::size_t i = row.capacity; i < sizeof out; ++i) {
    ASSERT_EQ(out[i], 'x') << "wrote past the capacity at " << i;
  }
}

const CapacityCase capacityCases[] = {
    {"NothingForNothing", L"", 0, false},
    {"EmptyNeedsOneByte", L"", 1, true},
    {"ExactFit", L"abc", 4, true},
    {"NoRoomForTheNul", L"abc", 3, false},
    {"MultiByteExactFit", L"a\u00FC", 4, true},
    {"MultiByteCutShort", L"a\u00FC", 3, false},
    {"FourByteCutShort", L"\U0001F600", 4, false},
};

INSTANTIATE_TEST_SUITE_P(Table, WideToUtf8Capacity, testing::ValuesIn(capacityCases),
                         [](const testing::TestParamInfo<CapacityCase> &info) { return std::string(info.param.name); });

} // namespace
