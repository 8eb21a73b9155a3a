// What the writer promises against the process it runs in: its permissions under the umask, a kill in the middle
// of an export, a file size limit standing for a full disk. POSIX only: they fork and use process limits.
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVWriter.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tarnwick::Vistrelle::Foundation;
namespace fs = std::filesystem;
using csvtest::contents;
using csvtest::put;
using csvtest::TempDir;

namespace {

TEST(NQCSVWriter, CreatesItsFileAsAnyNewFileUnderTheUmask) {
  const TempDir dir;
  for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{027}, mode_t{077}}) {
    const mode_t before = umask(mask);
    NQCSVWriter writer(dir.path + "/out.csv");
    umask(before);
    writer.write({"a"});
    const std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 1U);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path + "/" + names[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666U & ~mask) << names[0];
    writer.close();
    ASSERT_EQ(::stat((dir.path + "/out.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666U & ~mask); // and the target keeps them
    fs::remove(dir.path + "/out.csv");
  }
}

// Runs `child` in a child process and returns its wait status.
int inChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(child());
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(NQCSVWriter, AWriterKilledMidExportLeavesTheOldTarget) {
  const TempDir dir;
  const std::string target = dir.path + "/export.csv";
  put(target, "old,file\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    NQCSVWriter writer(target);
    bool told = false;
    for (std::uint64_t n = 0;; ++n) { // a large export, never closed: it is killed on its way
      writer.write({"record", std::to_string(n), "some text, quoted", "\"and a quote\""});
      if (!told && writer.getBytesWritten() >= 4 * NQCSVWriter::bufferSize) {
        (void)::write(ready[1], "x", 1); // well under way: several buffers in the temporary
        told = true;
      }
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(contents(target), "old,file\n");
  const std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 2U); // the target and the killed writer's temporary, under a name of its own
  EXPECT_EQ(names[0].rfind(".export.csv.", 0), 0U) << names[0];
  EXPECT_GE(fs::file_size(dir.path + "/" + names[0]), 4 * NQCSVWriter::bufferSize);
}

TEST(NQCSVWriter, AFullDiskThrowsAndLeavesTheTarget) {
  // A file size limit stands for a full disk: the child's writes fail with EFBIG once the temporary reaches it.
  const TempDir dir;
  const std::string target = dir.path + "/export.csv";
  put(target, "old,file\n");
  const int status = inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{NQCSVWriter::bufferSize + 4096, NQCSVWriter::bufferSize + 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    NQCSVWriter writer(target);
    try {
      for (int n = 0; n != 1000000; ++n) {
        writer.write({"record", std::to_string(n), "some text"});
      }
      writer.close();
      return 11; // the limit was never met
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_too_large) {
        return 12;
      }
      if (std::string(e.what()).find(target) == std::string::npos) {
        return 13;
      }
      if (writer.getBytesWritten() > NQCSVWriter::bufferSize) {
        return 14; // only whole buffers that reached the file count
      }
    }
    try {
      writer.close();
      return 15;
    } catch (const std::system_error&) {
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(target), "old,file\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"export.csv"}); // the temporary removed
}

} // namespace
