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

TEST(NQString, HoldsItsTextAndCopiesIndependently) {
  NQString original(L"text");
  NQString copy = original;
  original = NQString(L"other");
  EXPECT_STREQ(copy.getWString(), L"text");
  EXPECT_STREQ(original.getWString(), L"other");
  EXPECT_STREQ(NQString().getWString(), L"");
  EXPECT_STREQ(NQString(static_cast<const wchar_t*>(nullptr)).getWString(), L"");
}

TEST(NQBuffer, MovesOwnershipAndEmptiesOnDestructionOrMove) {
  NQBuffer<NQString> buffer(3);
  EXPECT_EQ(buffer.count, 3u);
  buffer[1] = NQString(L"x");
  NQBuffer<NQString> moved(std::move(buffer));
  EXPECT_EQ(buffer.count, 0u); // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(buffer.elements, nullptr);
  ASSERT_EQ(moved.count, 3u);
  EXPECT_STREQ(moved[1].getWString(), L"x");
  NQBuffer<NQString> empty;
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.begin(), empty.end());
}

} // namespace
