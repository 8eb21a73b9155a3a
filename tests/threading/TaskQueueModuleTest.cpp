// Process end and library unload, seen from outside: child programs whose output tells what ran.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome runChild(const std::string& command) {
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return outcome;
  }
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    outcome.output.append(buffer.data(), n);
  }
  const int raw = pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return outcome;
}

TEST(TaskQueueModule, AProgramReturningFromMainRunsEveryQueuedWorkerBeforeItExits) {
  const Outcome child = runChild(QUEUE_EXIT_CHILD);
  EXPECT_EQ(child.status, 0);
  // In queue order: the first worker (which waited for main to return), main's workers, main's delete operations,
  // then what the first worker queued during process end, each e queuing its x behind the remaining e's.
  EXPECT_EQ(child.output,
            "F" + std::string(100, 'w') + std::string(10, 'd') + std::string(10, 'e') + std::string(10, 'x'));
}

TEST(TaskQueueModule, ExitFromAQueuedWorkerEndsWithItsStatusAndDestroysTheWorkersBehindItUnrun) {
  const Outcome child = runChild(QUEUE_EXIT_FROM_WORKER_CHILD);
  EXPECT_EQ(child.status, 7);
  EXPECT_EQ(child.output, "Auuu");
}

TEST(TaskQueueModule, APluginsWorkersHaveAllRunWhenDlcloseReturns) {
  const Outcome child = runChild(std::string(QUEUE_PLUGIN_HOST) + " " + QUEUE_PLUGIN + " " + TARNNQ_SONAME);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("library unloaded: yes"), std::string::npos) << child.output;
}

struct PluginCase {
  const char* label;
  const char* host;
  const char* plugin;
  bool libraryStays;
};

class TaskQueuePlugin : public ::testing::TestWithParam<PluginCase> {};

// A plug-in in either safe form can be unloaded with work still going, whether the host links the library (which
// then stays loaded, so the queue thread would outlive the plug-in's code) or not.
TEST_P(TaskQueuePlugin, EveryWorkerHasRunAndNoneIsLeftWhenDlcloseReturns) {
  const PluginCase& c = GetParam();
  const Outcome child = runChild(std::string(c.host) + " " + c.plugin + " " + TARNNQ_SONAME);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("ran 71 of 71; unload seen by the first worker: yes; plug-in unloaded: yes"),
            std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find(c.libraryStays ? "library unloaded: no" : "library unloaded: yes"), std::string::npos)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskQueuePlugin,
    ::testing::Values(PluginCase{"WaitingHostWithoutLibrary", QUEUE_PLUGIN_HOST, QUEUE_PLUGIN_WAITING, false},
                      PluginCase{"WaitingHostLinkingLibrary", QUEUE_PLUGIN_HOST_LINKED, QUEUE_PLUGIN_WAITING, true},
                      PluginCase{"OwningHostWithoutLibrary", QUEUE_PLUGIN_HOST, QUEUE_PLUGIN_OWNING, false},
                      PluginCase{"OwningHostLinkingLibrary", QUEUE_PLUGIN_HOST_LINKED, QUEUE_PLUGIN_OWNING, true}),
    [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.label); });

} // namespace
