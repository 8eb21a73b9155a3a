// Process end and library unload, seen from outside: child programs whose output tells what ran.
#include <support/Rounds.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

#if defined(_WIN32)
// Runs the program with its arguments (through the command interpreter; the paths hold no spaces) and collects what
// it writes to its standard output; the status is the child's exit code.
Outcome runChild(const std::vector<std::string>& program) {
  Outcome outcome;
  std::string command;
  for (const std::string& word : program) {
    command += (command.empty() ? "" : " ") + word;
  }
  FILE* pipe = ::_popen(command.c_str(), "rb");
  if (pipe == nullptr) {
    return outcome;
  }
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    outcome.output.append(buffer.data(), n);
  }
  outcome.status = ::_pclose(pipe);
  return outcome;
}
#else
// The command that starts a child program: the program itself, or under an emulator (a cross build's tests) the
// emulator with the program as its argument, since the host cannot run the program directly.
std::vector<std::string> childCommand(const std::vector<std::string>& program) {
  std::vector<std::string> command;
#ifdef TARNNQ_TEST_EMULATOR
  std::istringstream words(TARNNQ_TEST_EMULATOR);
  for (std::string word; words >> word;) {
    command.push_back(word);
  }
#endif
  command.insert(command.end(), program.begin(), program.end());
  return command;
}

// Runs the program with its arguments (no shell in between) and collects what it writes to its standard output.
Outcome runChild(const std::vector<std::string>& program) {
  Outcome outcome;
  const std::vector<std::string> command = childCommand(program);
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  int ends[2];
  if (::pipe(ends) != 0) {
    return outcome;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
  }
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
    if (n > 0) {
      outcome.output.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(ends[0]);
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return outcome;
}
#endif

// In queue order: the first worker, main's workers, main's delete operations, then what the first worker queued,
// each e queuing its x behind the remaining e's.
const std::string everyLetter =
    "F" + std::string(100, 'w') + std::string(10, 'd') + std::string(10, 'e') + std::string(10, 'x');

TEST(TaskQueueModule, AProgramReturningFromMainRunsEveryQueuedWorkerBeforeItExits) {
  const Outcome child = runChild({QUEUE_EXIT_CHILD});
  EXPECT_EQ(child.status, 0);
#if defined(_WIN32)
  // Windows stops the queue thread as the process ends, before the library's clean-up: what has run by then is a
  // prefix of the queue order (the first worker waits for main to return, so usually nothing), and the rest is
  // lost, without a hang or a crash.
  EXPECT_EQ(child.output, everyLetter.substr(0, child.output.size())) << child.output;
#else
  EXPECT_EQ(child.output, everyLetter); // the first worker waited for main to return
#endif
}

TEST(TaskQueueModule, AProgramThatWaitsForTheQueueBeforeItReturnsHasRunEveryWorker) {
  const Outcome child = runChild({QUEUE_EXIT_CHILD, "wait"});
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, everyLetter);
}

// The queue's thread stays for an hour once the queue is empty: the end does not wait for that time, and runs every
// worker as without an idle time.
TEST(TaskQueueModule, AnIdleQueueThreadNeitherDelaysTheEndNorChangesWhatRuns) {
  for (const bool waits : {true, false}) {
    const auto before = std::chrono::steady_clock::now();
    const Outcome child = waits ? runChild({QUEUE_EXIT_CHILD, "wait", "idle"}) : runChild({QUEUE_EXIT_CHILD, "idle"});
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(child.status, 0);
#if defined(_WIN32)
    EXPECT_EQ(child.output, waits ? everyLetter : everyLetter.substr(0, child.output.size())) << child.output;
#else
    EXPECT_EQ(child.output, everyLetter) << (waits ? "waiting" : "returning");
#endif
    EXPECT_LT(took, std::chrono::seconds(60));
  }
}

TEST(TaskQueueModule, ExitFromAQueuedWorkerEndsWithItsStatusAndDestroysTheWorkersBehindItUnrun) {
  const Outcome child = runChild({QUEUE_EXIT_FROM_WORKER_CHILD});
  EXPECT_EQ(child.status, 7);
  EXPECT_EQ(child.output, "Auuu");
}

// A worker's exit while another thread sleeps in a wait for its queue: the exit ends the process at once with the
// worker's status, and the wait never returns into the ending process (its return would race the exit).
TEST(TaskQueueModule, ExitFromAWorkerWhileAThreadWaitsForTheQueueEndsAtOnceWithTheWorkersStatus) {
  // The child's hook makes the worker exit only once main sleeps in its wait, so each run meets that order; the
  // runs repeat it for whatever the exit itself may race. On a slow runner a ThreadSanitizer child also sleeps a
  // second before it ends, and an emulated one starts slowly: a quarter of the runs there.
  for (const char* form : {"process-wide", "serial"}) {
    for (int run = 0; run < testsupport::rounds(20); ++run) {
      const auto before = std::chrono::steady_clock::now();
      const Outcome child = runChild({QUEUE_EXIT_WITH_WAITER_CHILD, form});
      const auto took = std::chrono::steady_clock::now() - before;
      EXPECT_EQ(child.status, 7) << form << " queue, run " << run;
      EXPECT_LT(took, std::chrono::seconds(10)) << form << " queue, run " << run; // the wait's timeout is 20 s
    }
  }
}

TEST(TaskQueueModule, APluginsWorkersHaveAllRunWhenDlcloseReturns) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows: the library stays loaded until the process ends, so unloading a plug-in does not run "
                  "its queued workers; a plug-in must wait for them or own its queue (the forms below)";
#endif
  const Outcome child = runChild({QUEUE_PLUGIN_HOST, QUEUE_PLUGIN, TARNNQ_SONAME});
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("library unloaded: yes"), std::string::npos) << child.output;
}

struct PluginCase {
  const char* label;
  const char* host;
  const char* plugin;
  bool libraryStays;
  bool waits; // the plug-in waits for the process-wide queue (else it owns a serial queue)
};

class TaskQueuePlugin : public ::testing::TestWithParam<PluginCase> {};

// A plug-in in either safe form can be unloaded with work still going, whether the host links the library (which
// then stays loaded, so the queue thread would outlive the plug-in's code) or not.
TEST_P(TaskQueuePlugin, EveryWorkerHasRunAndNoneIsLeftWhenDlcloseReturns) {
  const PluginCase& c = GetParam();
#if defined(_WIN32)
  if (c.waits) {
    GTEST_SKIP() << "Windows: a wait inside a plug-in's unload runs under the loader's lock, where a queue thread "
                    "that has not finished starting cannot run; there the application waits before FreeLibrary";
  }
  GTEST_SKIP() << "Windows: a serial queue destroyed while its plug-in is being unloaded cannot wait for its "
                  "thread's end (a thread ends under the loader's lock, which the unloading holds)";
#endif
  const bool libraryStays = c.libraryStays;
  const Outcome child = runChild({c.host, c.plugin, TARNNQ_SONAME});
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("ran 71 of 71; unload seen by the first worker: yes; plug-in unloaded: yes"),
            std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find(libraryStays ? "library unloaded: no" : "library unloaded: yes"), std::string::npos)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskQueuePlugin,
    ::testing::Values(
        PluginCase{"WaitingHostWithoutLibrary", QUEUE_PLUGIN_HOST, QUEUE_PLUGIN_WAITING, false, true},
        PluginCase{"WaitingHostLinkingLibrary", QUEUE_PLUGIN_HOST_LINKED, QUEUE_PLUGIN_WAITING, true, true},
        PluginCase{"OwningHostWithoutLibrary", QUEUE_PLUGIN_HOST, QUEUE_PLUGIN_OWNING, false, false},
        PluginCase{"OwningHostLinkingLibrary", QUEUE_PLUGIN_HOST_LINKED, QUEUE_PLUGIN_OWNING, true, false}),
    [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.label); });

} // namespace
