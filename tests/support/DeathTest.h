#pragma once

// The death-test style that works where the tests run. Natively "threadsafe": the child re-executes the test program
// and runs only the death test's statement, so threads of earlier tests are not copied into it. Under a user-mode
// emulator (TARNNQ_TEST_EMULATOR: the arm64 stage runs the tests under qemu-aarch64) the re-executed program would be
// started by the host, which cannot run it, so the child is forked as it is ("fast"). There the program runs whole
// (tests/CMakeLists.txt), and GoogleTest runs the death tests (suites named *DeathTest) before every other test, so
// the fork still happens before any test has started a thread.

#include <gtest/gtest.h>

namespace testsupport {

inline void useDeathTestStyleThatRunsHere() {
#ifdef TARNNQ_TEST_EMULATOR
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

} // namespace testsupport
