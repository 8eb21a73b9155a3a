// The spin lock's back-off schedule, recorded instead of paused.
#include <TarnNqUtility/sync/internal/SpinBackoff.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Records the back-off schedule instead of pausing.
struct RecordingHints {
  // The back-off is given this type and no object, so the entries live in a function-local static
  // that outlasts each test.
  static std::vector<std::string>& log() {
    static std::vector<std::string> entries;
    return entries;
  }
  static void pause(int times) { log().push_back("pause " + std::to_string(times)); }
  static void yield() { log().push_back("yield"); }
};

TEST(SpinBackoff, PausesInBurstsOfOneToSixteenThenYieldsEveryTime) {
  // Entries left from an earlier run in the same process, as under --gtest_repeat, would break the
  // exact comparison below.
  RecordingHints::log().clear();
  detail::SpinBackoff<RecordingHints> backoff;
  // Eight calls cover the five doubling bursts plus three yields, enough to show that pausing does
  // not resume after the first yield.
  for (int i = 0; i < 8; ++i) {
    backoff.pause();
  }
  const std::vector<std::string> expected{"pause 1",  "pause 2", "pause 4", "pause 8",
                                          "pause 16", "yield",   "yield",   "yield"};
  EXPECT_EQ(RecordingHints::log(), expected);
}

} // namespace
