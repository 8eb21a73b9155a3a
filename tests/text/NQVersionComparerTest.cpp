/*
 * Checks how a candidate version is ranked against the current one, mainly through a table of
 * version pairs that each run as a test of their own. Each pair is built into a comparer, whose
 * verdict and update flag are both checked against the one expected value. The remaining tests
 * cover copying and assignment, the text given for each verdict, and comparisons made on several
 * threads at once. The verdicts' numeric order matters here, because the update flag is predicted
 * from it.
 */
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <support/ManyThreads.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace std::string_literals;

namespace {

struct VersionCase {
  // Both versions are held as std::wstring rather than as pointers so that a case can carry a NUL
  // inside its text, as the rows with the `s` suffix do.
  std::wstring candidate;
  std::wstring current;
  VersionComparison expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of VersionCase;
// without it a failing case would be shown as raw bytes. Each wide character is narrowed on its
// own, which keeps the text readable only for ASCII versions.
void PrintTo(const VersionCase &c, std::ostream *os) {
  *os << std::string(c.candidate.begin(), c.candidate.end()) << " against "
      << std::string(c.current.begin(), c.current.end());
}

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, ComparesTheCandidateWithTheCurrentVersion) {
  const VersionCase &c = GetParam();
  // The candidate goes first: 2.0 against 1.9 is a MajorUpdate, and swapping the arguments would
  // make it an OlderVersion.
  const NQVersionComparer comparer(c.candidate, c.current);
  EXPECT_EQ(comparer.getComparison(), c.expected);
  // Holds only while MajorUpdate, MinorUpdate and PatchUpdate are numbered ahead of SameVersion,
  // OlderVersion and InvalidVersion.
  EXPECT_EQ(comparer.isUpdate(), c.expected <= PatchUpdate);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionTable,
    ::testing::Values(VersionCase{L"2.0", L"1.9", MajorUpdate},                //
                      VersionCase{L"1.3", L"1.2.7", MinorUpdate},              //
                      VersionCase{L"1.2.4", L"1.2.3", PatchUpdate},            //
                      VersionCase{L"1.2.3.5", L"1.2.3.4", PatchUpdate},        //
                      VersionCase{L"1.2.3", L"1.2.3", SameVersion},            //
                      VersionCase{L"01.2", L"1.2", SameVersion},               // numbers, not text
                      VersionCase{L"1.2", L"1.10", OlderVersion},              //
                      VersionCase{L"1.2", L"1.2.0", OlderVersion},             // fewer pieces: older
                      VersionCase{L"1.2.0", L"1.2", PatchUpdate},              //
                      VersionCase{L"1.2.x", L"1.2", PatchUpdate},              // extra pieces are not read
                      VersionCase{L"1.1", L"1", MinorUpdate},                  //
                      VersionCase{L"1", L"", MajorUpdate},                     //
                      VersionCase{L"1.a", L"1.2", InvalidVersion},             //
                      VersionCase{L"1.a", L"2.0", OlderVersion},               // decided before component 1
                      VersionCase{L"1.2", L"1.b", InvalidVersion},             // the current version is read too
                      VersionCase{L"1.99999999999", L"1.2", InvalidVersion},   // outside 32 bits
                      VersionCase{L"2147483647", L"-2147483648", MajorUpdate}, // the 32-bit extremes
                      VersionCase{L"2147483648", L"1", InvalidVersion},        //
                      VersionCase{L"-1", L"0", OlderVersion},                  //
                      VersionCase{L" 7", L"7", SameVersion},                   // leading blank skipped
                      VersionCase{L"3rc1", L"3", SameVersion},                 // text after the digits ignored
                      VersionCase{L"2", L"1.5", MajorUpdate},                  //
                      VersionCase{L"1", L"1.5", OlderVersion},                 //
                      VersionCase{L"1.2\0.9"s, L"1.2", SameVersion},           // text after a NUL takes no part
                      VersionCase{L"1.2", L"1.2\0.9"s, SameVersion},           //
                      VersionCase{L"", L"", SameVersion},                      // empty: no pieces
                      VersionCase{L"", L"1", OlderVersion},                    //
                      VersionCase{L"1..2", L"1.0.2", InvalidVersion},          // an empty piece that is read
                      VersionCase{L".1", L"1.1", InvalidVersion},              //
                      VersionCase{L"1.", L"1", MinorUpdate},                   // a trailing empty piece is counted
                      VersionCase{L"1.2", L"1.", InvalidVersion}));

TEST(NQVersionComparer, CopiesAndAssignsItsResult) {
  // Starts out as OlderVersion, so the assignment below has to change the result for the later
  // checks to pass.
  NQVersionComparer older(L"1.0", L"2.0");
  const NQVersionComparer newer(L"2.0", L"1.0");
  NQVersionComparer copy(newer);
  EXPECT_EQ(copy.getComparison(), MajorUpdate);
  older = newer;
  EXPECT_EQ(older.getComparison(), MajorUpdate);
  EXPECT_TRUE(older.isUpdate());
  // Pins the number and the size of the enumeration, so reordering the enumerators or changing the
  // underlying type shows up here.
  EXPECT_EQ(static_cast<int>(InvalidVersion), 5);
  EXPECT_EQ(sizeof(VersionComparison), sizeof(int));
}

// Every enumerator gives the name it has in the header, for logs; a value outside the enumeration an empty
// name.
TEST(NQVersionComparer, ComparisonNamesForLogs) {
  const struct {
    Tarnwick::Vistrelle::Foundation::VersionComparison value;
    std::string_view name;
  } table[] = {{MajorUpdate, "MajorUpdate"},
               {MinorUpdate, "MinorUpdate"},
               {PatchUpdate, "PatchUpdate"},
               {SameVersion, "SameVersion"},
               {OlderVersion, "OlderVersion"},
               {InvalidVersion, "InvalidVersion"},
               {static_cast<Tarnwick::Vistrelle::Foundation::VersionComparison>(6), ""}};
  for (const auto &row : table) {
    // The number is printed as well, since the last row's expected name is empty and would not
    // identify it.
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

// Comparing versions keeps no shared state: threads comparing at once all get the answer one thread gets.
TEST(NQVersionComparer, GivesTheSameAnswersOnManyThreadsAtOnce) {
  // The lambda returns true for a right answer and builds a new comparer on each call, so reading
  // the versions runs concurrently too, not just fetching a finished result.
  EXPECT_EQ(testsupport::wrongAnswersOnThreads(
                4, 300, [] { return NQVersionComparer(L"1.3", L"1.2.7").getComparison() == MinorUpdate; }),
            0);
}

} // namespace
