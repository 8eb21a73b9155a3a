#pragma once

// How much a randomised or stress test does: the one rule for every such test. Where each step costs tens of times
// its native time (a slow runner: valgrind memcheck, ThreadSanitizer, the emulator that runs the cross-built tests,
// wine under the cross-built Windows tests) a test runs a quarter of its rounds; natively, under AddressSanitizer
// (two or three times slower, not tens) and in a Windows build compiled on Windows it runs them all. A test draws
// its random cases from a fixed seed in a fixed order, so the shorter run is the first quarter of the full one: it
// checks the very cases the full run checks first, nothing else.
//
// A quarter: the tests' cycles (the long text every tenth round, the settings that round r takes modulo their
// number, the block sizes modulo 7) still come round many times over, each test still meets every outcome it
// counts, and the faults put in on purpose that the full runs caught were caught by the shortened runs too, most
// within a test's first tens of rounds; those tests then cost their slow runners a quarter of the time.
//
// Memcheck runs the program as it was built, so only the environment tells: its CTest tests set
// TARNNQ_TEST_SLOW_RUNNER=1 (cmake/TarnNqMemcheck.cmake). The other slow runners are known when the program is
// compiled:
//   TARNNQ_TEST_UNDER_TSAN   ThreadSanitizer (support/Sanitizers.h)
//   TARNNQ_TEST_EMULATOR     the emulator's command, for a cross-built program (tests/CMakeLists.txt)
//   TARNNQ_TEST_UNDER_WINE   a cross-built Windows program, which runs under wine (tests/CMakeLists.txt)
// Set by hand, TARNNQ_TEST_SLOW_RUNNER overrides what the build says: 1 shortens a native run the same way (to see
// what a slow runner's run still catches), 0 has a slow runner run every round (a deeper run, or the time it saves).

#include <support/Sanitizers.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

// Whether this program runs on a slow runner; for a test whose shorter run has a count of its own.
inline bool onSlowRunner() {
  static const bool slow = [] {
    if (const char* const set = std::getenv("TARNNQ_TEST_SLOW_RUNNER"); set != nullptr && *set != '\0') {
      return std::strcmp(set, "0") != 0;
    }
#if defined(TARNNQ_TEST_UNDER_TSAN) || defined(TARNNQ_TEST_EMULATOR) || defined(TARNNQ_TEST_UNDER_WINE)
    return true;
#else
    return false;
#endif
  }();
  return slow;
}

// How many of a test's `full` rounds (random texts, files, bursts) it runs here: all of them, or on a slow runner
// the first quarter, rounded up.
inline int rounds(int full) { return onSlowRunner() ? (full + 3) / 4 : full; }

} // namespace testsupport
