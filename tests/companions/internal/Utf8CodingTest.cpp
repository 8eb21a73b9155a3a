// The house's one UTF-8 coding, which NQString, the platform layer's path encoder and the CSV readers share: each
// of its three readings and writings against tables of the boundaries of the format.
#include <TarnNqCommon/internal/Utf8Coding.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// The length column decides which other column counts: the test compares code only when length is
// not 0 and bad only when it is, so the column not in use just holds 0.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::size_t length; // 0: not a well-formed sequence
  std::uint32_t code; // when well formed
  std::size_t bad;    // when not: the maximal ill-formed prefix
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the struct's raw bytes.
void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, ReadsOneSequenceOrMeasuresTheIllFormedPrefix) {
  const DecodeCase& row = GetParam();
  const auto* const p = reinterpret_cast<const unsigned char*>(row.bytes.data());
  // No row expects 0xDEAD, itself a surrogate, or a bad of 99, so a decode that leaves the output
  // unwritten fails. Starting at 0 would hide that for the row Nul, whose code is 0.
  std::uint32_t code = 0xDEAD;
  std::size_t bad = 99;
  ASSERT_EQ(detail::decodeUtf8(p, p + row.bytes.size(), code, bad), row.length);
  if (row.length != 0) {
    EXPECT_EQ(code, row.code);
  } else {
    EXPECT_EQ(bad, row.bad);
  }
}

// For ill-formed rows, bad counts the bytes that could still begin a valid sequence, and is at
// least 1. E2 82 28 gives 2, because E2 82 is a valid start and 28 is no continuation byte. E0 9F
// BF gives 1, because after E0 the second byte must be at least A0, so the lead stands alone.
const DecodeCase decodeCases[] = {
    {"Nul", std::string(1, '\0'), 1, 0, 0},
    {"LastOneByte", "\x7F", 1, 0x7F, 0},
    {"OnlyTheFirstSequence", "ab", 1, 'a', 0},
    {"FirstTwoByte", "\xC2\x80", 2, 0x80, 0},
    {"LastTwoByte", "\xDF\xBF", 2, 0x7FF, 0},
    {"FirstThreeByte", "\xE0\xA0\x80", 3, 0x800, 0},
    {"BelowSurrogates", "\xED\x9F\xBF", 3, 0xD7FF, 0},
    {"AboveSurrogates", "\xEE\x80\x80", 3, 0xE000, 0},
    {"LastThreeByte", "\xEF\xBF\xBF", 3, 0xFFFF, 0},
    {"FirstFourByte", "\xF0\x90\x80\x80", 4, 0x10000, 0},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 0},
    {"LoneContinuation", "\x80", 0, 0, 1},
    {"OverlongLeadC0", "\xC0\x80", 0, 0, 1},
    {"OverlongLeadC1", "\xC1\xBF", 0, 0, 1},
    {"OverlongThreeByte", "\xE0\x9F\xBF", 0, 0, 1},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", 0, 0, 1},
    {"Surrogate", "\xED\xA0\x80", 0, 0, 1},
    {"AboveLastCodePoint", "\xF4\x90\x80\x80", 0, 0, 1},
    {"LeadF5", "\xF5\x80\x80\x80", 0, 0, 1},
    {"LeadFF", "\xFF", 0, 0, 1},
    {"TruncatedTwoByte", "\xC3", 0, 0, 1},
    {"TruncatedThreeByteAfterTwo", "\xE2\x82", 0, 0, 2},
    {"TruncatedFourByteAfterThree", "\xF0\x9F\x98", 0, 0, 3},
    {"AsciiWhereAContinuationBelongs", "\xE2(\xA1", 0, 0, 1},
    {"BadThirdByte", "\xE2\x82(", 0, 0, 2},
};

// The row's name becomes the end of the test's name, so names must be unique within the table and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Decode, testing::ValuesIn(decodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Utf8Encode, WritesEachCodePointInItsShortestFormAndDecodesBack) {
  const struct {
    std::uint32_t code;
    const char* bytes;
  } cases[] = {{0x00, ""},
               {0x41, "A"},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xD7FF, "\xED\x9F\xBF"},
               {0xE000, "\xEE\x80\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x1F600, "\xF0\x9F\x98\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& row : cases) {
    char out[4] = {'x', 'x', 'x', 'x'};
    const std::size_t length = detail::encodeUtf8(row.code, out);
    // The row for code 0 can't state its byte as a C string, which would end before it, so the
    // expected one-byte string is built by count.
    const std::string expected = row.code == 0 ? std::string(1, '\0') : std::string(row.bytes);
    ASSERT_EQ(std::string(out, length), expected) << std::hex << row.code;
    std::uint32_t back = 0;
    std::size_t bad = 0;
    const auto* const p = reinterpret_cast<const unsigned char*>(out);
    // The end pointer stops at the bytes just written, so the decoder must use up exactly what the
    // encoder produced and never needs the filler after it.
    EXPECT_EQ(detail::decodeUtf8(p, p + length, back, bad), length);
    EXPECT_EQ(back, row.code);
  }
}

// Every code point that has a UTF-8 form goes there and back through the coding, at every length.
TEST(Utf8Coding, EveryScalarValueGoesThereAndBack) {
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    // Surrogates have no UTF-8 form, so the round trip leaves out these 2,048 values and covers
    // the other 1,112,064.
    if (code >= 0xD800 && code <= 0xDFFF) {
      continue;
    }
    char out[4];
    const std::size_t length = detail::encodeUtf8(code, out);
    // The limits are the first code points needing two, three and four bytes: 0x7FF still takes 2,
    // 0x800 takes 3.
    const std::size_t expected = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    ASSERT_EQ(length, expected) << code;
    std::uint32_t back = 0;
    std::size_t bad = 0;
    const auto* const p = reinterpret_cast<const unsigned char*>(out);
    ASSERT_EQ(detail::decodeUtf8(p, p + length, back, bad), length) << code;
    ASSERT_EQ(back, code);
  }
}

struct WideCase {
  const char* name;
  std::wstring units;
  std::size_t taken;  // 0: no UTF-8 form
  std::uint32_t code; // when it has one
  bool utf32 = false; // needs a 32-bit wchar_t
};

void PrintTo(const WideCase& row, std::ostream* out) { *out << row.name; }

class WideCodePoint : public testing::TestWithParam<WideCase> {};

TEST_P(WideCodePoint, ReadsOneCodePointPairingSurrogates) {
  const WideCase& row = GetParam();
  // In 16 bits these rows would turn into other text: 0x10FFFF and -1 both become 0xFFFF, and
  // 0x110000 becomes 0, so their expected results would no longer apply.
  if (row.utf32 && sizeof(wchar_t) == 2) {
    GTEST_SKIP() << "a UTF-32 code unit: wchar_t holds 16 bits (UTF-16) here";
  }
  std::uint32_t code = 0;
  const wchar_t* const p = row.units.data();
  ASSERT_EQ(detail::readWideCodePoint(p, p + row.units.size(), code), row.taken);
  if (row.taken != 0) {
    EXPECT_EQ(code, row.code);
  }
}

// A pair gives 0x10000 plus the high unit's low ten bits shifted left by ten, plus the low unit's
// low ten bits. For D83D DE00 that is 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its
// partner in the right order takes 0 units.
const WideCase wideCases[] = {
    {"Ascii", L"ab", 1, 'a'},
    {"BelowSurrogates", std::wstring(1, wchar_t(0xD7FF)), 1, 0xD7FF},
    {"AboveSurrogates", std::wstring(1, wchar_t(0xE000)), 1, 0xE000},
    {"Pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, 2, 0x1F600},
    {"FirstPair", std::wstring{wchar_t(0xD800), wchar_t(0xDC00)}, 2, 0x10000},
    {"LastPair", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}, 2, 0x10FFFF},
    {"HighAtTheEnd", std::wstring(1, wchar_t(0xD800)), 0, 0},
    {"HighBeforeAscii", std::wstring{wchar_t(0xDBFF), L'a'}, 0, 0},
    {"HighBeforeHigh", std::wstring{wchar_t(0xD800), wchar_t(0xD800)}, 0, 0},
    {"LoneLow", std::wstring{wchar_t(0xDC00), L'a'}, 0, 0},
    {"LowBeforeHigh", std::wstring{wchar_t(0xDFFF), wchar_t(0xD800)}, 0, 0},
    {"LastCodePointInOneUnit", std::wstring(1, static_cast<wchar_t>(0x10FFFF)), 1, 0x10FFFF, true},
    {"AboveLastCodePoint", std::wstring(1, static_cast<wchar_t>(0x110000)), 0, 0, true},
    {"NegativeUnit", std::wstring(1, wchar_t(-1)), 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, WideCodePoint, testing::ValuesIn(wideCases),
                         [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

TEST(Utf8Coding, AppendsACodePointAsWideTextOfEitherWidth) {
  for (const std::uint32_t code : {0x41U, 0xFFFFU, 0x10000U, 0x1F600U, 0x10FFFFU}) {
    std::wstring text = L"x";
    detail::appendCodePoint(text, code);
    std::uint32_t back = 0;
    // Reading starts behind the x already in the string, so the append must leave that x in place
    // and add exactly one code point after it.
    const std::size_t taken = detail::readWideCodePoint(text.data() + 1, text.data() + text.size(), back);
    EXPECT_EQ(taken, text.size() - 1) << code;
    // 0x1F600 takes two units where wchar_t has 16 bits and one where it has 32; 0xFFFF takes one
    // in both.
    EXPECT_EQ(taken, sizeof(wchar_t) == 2 && code >= 0x10000 ? 2U : 1U) << code;
    EXPECT_EQ(back, code);
  }
}

} // namespace
