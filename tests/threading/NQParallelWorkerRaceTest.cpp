// Under ThreadSanitizer only: the parallel loop's sanitizer annotations order each loop's calls with that loop's
// caller and nothing else, so a race between the bodies of two unrelated loops is still reported, and two loops
// that really are ordered are not. Each case runs the child program in a fresh process and reads the sanitizer's
// report from its error output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

struct RaceCase {
  const char* mode;
  bool reported;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.mode; }

struct ChildResult {
  int exitCode = -1;
  std::string errors;
};

// Runs the child with `mode`, its error output going to a file of its own; returns its exit code and that output.
ChildResult runChild(const std::string& mode) {
  char path[] = "/tmp/parallel_race_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  std::string program = PARALLEL_RACE_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  ChildResult result;
  EXPECT_EQ(spawned, 0) << "cannot start " << program;
  if (spawned == 0) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  result.errors = text.str();
  std::remove(path);
  return result;
}

class ParallelForUnderThreadSanitizer : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ParallelForUnderThreadSanitizer, ReportsARaceBetweenTwoLoopsExactlyWhenNothingOrdersThem) {
  const ChildResult child = runChild(GetParam().mode);
  const bool reported = child.errors.find("WARNING: ThreadSanitizer: data race") != std::string::npos;
  if (GetParam().reported) {
    EXPECT_TRUE(reported) << "no race reported; the child's errors:\n" << child.errors;
    // The report is about the two bodies' writes to the cell, not about something else in the loops.
    EXPECT_NE(child.errors.find("racyCell"), std::string::npos) << child.errors;
    EXPECT_NE(child.exitCode, 0);
  } else {
    EXPECT_FALSE(reported) << child.errors;
    EXPECT_EQ(child.exitCode, 0) << child.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(TwoLoops, ParallelForUnderThreadSanitizer,
                         ::testing::Values(RaceCase{"apart", true}, RaceCase{"overlapping", true},
                                           RaceCase{"handed-over", false}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           std::string name = info.param.mode;
                           for (char& c : name) {
                             if (c == '-') {
                               c = '_';
                             }
                           }
                           return name;
                         });

} // namespace
