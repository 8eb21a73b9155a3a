#include <TarnNqCommon/NQString.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

std::vector<std::wstring> pieces(const NQBuffer<NQString>& buffer) {
  std::vector<std::wstring> result;
  for (const NQString& piece : buffer) {
    result.emplace_back(piece.getWString());
  }
  return result;
}

struct SplitCase {
  const wchar_t* text;
  const wchar_t* separator;
  std::vector<std::wstring> expected;
};

class NQStringSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NQStringSplit, GivesThePiecesBetweenSeparators) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(pieces(NQString(c.text).split(NQString(c.separator))), c.expected);
}

// A table: one case a line, with its comment.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, NQStringSplit,
    ::testing::Values(SplitCase{L"", L".", {}},                              // empty text: no piece
                      SplitCase{L"", L"", {}},                               // empty text, empty separator
                      SplitCase{L"abc", L".", {L"abc"}},                     // no separator: the whole text
                      SplitCase{L"1.2.3", L".", {L"1", L"2", L"3"}},         //
                      SplitCase{L".a", L".", {L"", L"a"}},                   // leading
                      SplitCase{L"a.", L".", {L"a", L""}},                   // trailing
                      SplitCase{L"a..b", L".", {L"a", L"", L"b"}},           // doubled
                      SplitCase{L".", L".", {L"", L""}},                     // separator alone
                      SplitCase{L"a.b", L"", {L"a.b"}},                      // empty separator: one piece
                      SplitCase{L"a::b::", L"::", {L"a", L"b", L""}},        // longer separator
                      SplitCase{L"a:::b", L"::", {L"a", L":b"}}));           // non-overlapping, left to right
// clang-format on

TEST(NQString, HoldsItsTextAndCopiesIndependently) {
  NQString original(L"text");
  NQString copy = original;
  original = NQString(L"other");
  EXPECT_STREQ(copy.getWString(), L"text");
  EXPECT_STREQ(original.getWString(), L"other");
  EXPECT_STREQ(NQString().getWString(), L"");
  EXPECT_STREQ(NQString(static_cast<const wchar_t*>(nullptr)).getWString(), L"");
}

} // namespace

// ---- UTF-8

#include <random>
#include <stdexcept>
#include <type_traits>

namespace {

std::wstring codePoints(std::initializer_list<std::uint32_t> points) {
  // The wide form of the code points: one unit each, or a surrogate pair above U+FFFF where wchar_t has 16 bits.
  std::wstring text;
  for (std::uint32_t code : points) {
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
      code -= 0x10000;
      text.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      text.push_back(static_cast<wchar_t>(code));
    }
  }
  return text;
}

struct Utf8Case {
  std::string bytes;
  std::wstring text;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.bytes.size() << " bytes"; }

class NQStringUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(NQStringUtf8, ConvertsBothWays) {
  const Utf8Case& c = GetParam();
  const NQString decoded = NQString::fromUtf8(c.bytes);
  EXPECT_EQ(std::wstring(decoded.getWString(), decoded.getLength()), c.text);
  EXPECT_EQ(NQString(c.text).toUtf8(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NQStringUtf8,
    ::testing::Values(Utf8Case{"", L""}, Utf8Case{"abc", L"abc"},
                      Utf8Case{std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                      Utf8Case{"caf\xC3\xA9", codePoints({'c', 'a', 'f', 0xE9})},
                      Utf8Case{"\xC2\x80\xDF\xBF", codePoints({0x80, 0x7FF})},
                      Utf8Case{"\xE0\xA0\x80\xEF\xBF\xBF", codePoints({0x800, 0xFFFF})},
                      Utf8Case{"\xED\x9F\xBF\xEE\x80\x80", codePoints({0xD7FF, 0xE000})}, // around the surrogates
                      Utf8Case{"\xEF\xBB\xBF", codePoints({0xFEFF})},
                      Utf8Case{"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", codePoints({0x10000, 0x10FFFF})},
                      Utf8Case{"\xF0\x9F\x98\x80!", codePoints({0x1F600, '!'})}));

TEST(NQString, RefusesBytesThatAreNotUtf8) {
  for (const std::string bytes :
       {"\x80", "a\xBF", "\xC0\x80", "\xC1\xBF", "\xC3", "\xC3(", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xE2\x82", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFE", "\xFF", "ok\xF0\x9F\x98"}) {
    EXPECT_THROW(NQString::fromUtf8(bytes), std::range_error) << bytes.size() << " bytes";
  }
}

TEST(NQString, RefusesWideTextWithoutAUtf8Form) {
  // Lone surrogates and values above U+10FFFF; a high surrogate directly followed by a low one is one code point.
  std::vector<std::wstring> refused = {std::wstring(1, static_cast<wchar_t>(0xD800)),
                                       std::wstring(L"a") + static_cast<wchar_t>(0xDC00),
                                       std::wstring(1, static_cast<wchar_t>(0xDBFF)) + L"b",
                                       std::wstring(1, static_cast<wchar_t>(0xDC00)) + static_cast<wchar_t>(0xD800)};
  if constexpr (sizeof(wchar_t) == 4) {
    refused.push_back(std::wstring(1, static_cast<wchar_t>(0x110000)));
    refused.push_back(std::wstring(1, static_cast<wchar_t>(-1)));
  }
  for (const std::wstring& text : refused) {
    EXPECT_THROW(NQString(text).toUtf8(), std::range_error);
  }
  const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(NQString(pair).toUtf8(), "\xF0\x9F\x98\x80");
}

// Whether wide text has a UTF-8 form, judged unit by unit: every surrogate paired, nothing above U+10FFFF.
bool hasUtf8Form(const std::wstring& text) {
  for (std::size_t i = 0; i != text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const auto next = i + 1 != text.size() ? static_cast<std::uint32_t>(text[i + 1]) : 0U;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      ++i;
    } else if (high || (unit >= 0xDC00 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

TEST(NQString, WritesUtf8ExactlyForTextThatHasAFormAndReadsBackWhatItWrites) {
  std::mt19937 random(16);
  // Code units from every range that matters: ASCII, two and three bytes, surrogates, above U+FFFF, invalid.
  const std::uint32_t edges[] = {0x41,   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF,  0xD800,   0xDBFF,
                                 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF, 0x110000};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(edges) - (sizeof(wchar_t) == 4 ? 1 : 4));
  std::uniform_int_distribution<int> length(0, 8);
  for (int i = 0; i < 50000; ++i) {
    std::wstring text;
    for (int n = length(random); n > 0; --n) {
      text.push_back(static_cast<wchar_t>(edges[pick(random)]));
    }
    try {
      const std::string bytes = NQString(text).toUtf8();
      ASSERT_TRUE(hasUtf8Form(text));
      // Read back, the bytes are the same text (where wchar_t has 32 bits a surrogate pair comes back as the one
      // code point it stands for).
      ASSERT_EQ(NQString::fromUtf8(bytes).toUtf8(), bytes);
    } catch (const std::range_error&) {
      ASSERT_FALSE(hasUtf8Form(text));
    }
  }
}

} // namespace
