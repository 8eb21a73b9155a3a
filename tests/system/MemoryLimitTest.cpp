// The memory queries inside a memory-limited control group: a child process is moved into a group the test makes
// (which needs root and a writable memory hierarchy; the test skips with the reason where there is none) and
// reports what the queries answer there, before and after it fills part of the limit.
#include <TarnNqUtility/system/NQSystem.h>

#include <support/Sanitizers.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
// Control groups are Linux's. (A Windows job object's memory limit shows in GlobalMemoryStatusEx, whose figures
// NQSystemTest compares with.)
TEST(NQSystemMemoryLimit, InALimitedGroupTheQueriesReportTheLimitAndWhatIsLeftUnderIt) {
  GTEST_SKIP() << "control groups exist on Linux only";
}
#else

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

constexpr unsigned long long limitMiB = 256;
constexpr unsigned long long filledMiB = 64;

// Where a fresh memory-limited group can be made: its parent directory and the names of its limit file; empty
// with the reason in `why` when there is none.
struct Hierarchy {
  std::string parent;
  std::string limitFile;
};

std::vector<std::string> splitFields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) {
    fields.push_back(f);
  }
  return fields;
}

// The calling process's group path in the hierarchy (id 0 for the unified one, else the one naming `controller`).
std::string ownGroup(bool unified) {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find(':');
    const auto b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(a + 1, b - a - 1);
    if (unified ? line.compare(0, a, "0") == 0 && controllers.empty()
                : ("," + controllers + ",").find(",memory,") != std::string::npos) {
      return line.substr(b + 1);
    }
  }
  return {};
}

// The mount point of the hierarchy and the root it shows, or empty.
std::pair<std::string, std::string> mountOf(bool unified) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) {
      continue;
    }
    const std::vector<std::string> head = splitFields(line.substr(0, dash));
    const std::vector<std::string> tail = splitFields(line.substr(dash + 3));
    if (head.size() < 5 || tail.size() < 3) {
      continue;
    }
    if (unified ? tail[0] == "cgroup2"
                : tail[0] == "cgroup" && ("," + tail[2] + ",").find(",memory,") != std::string::npos) {
      return {head[4], head[3]};
    }
  }
  return {};
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Hierarchy findHierarchy(std::string& why) {
  if (::geteuid() != 0) {
    why = "making a control group needs root";
    return {};
  }
  // The unified hierarchy: a group made beside the process's own, at the mount's root, where the memory
  // controller is handed down (a group below the process's own could not hold a process while its parent does).
  const auto [unifiedMount, unifiedRoot] = mountOf(true);
  if (!unifiedMount.empty()) {
    std::ifstream control(unifiedMount + "/cgroup.subtree_control");
    std::string controllers;
    std::getline(control, controllers);
    if ((" " + controllers + " ").find(" memory ") != std::string::npos && ::access(unifiedMount.c_str(), W_OK) == 0) {
      return {unifiedMount, "memory.max"};
    }
  }
  // The older memory controller: a group below the process's own.
  const auto [memoryMount, memoryRoot] = mountOf(false);
  const std::string group = ownGroup(false);
  if (!memoryMount.empty() && !group.empty() && group.rfind(memoryRoot == "/" ? "" : memoryRoot, 0) == 0) {
    const std::string dir = memoryMount + group.substr(memoryRoot == "/" ? 0 : memoryRoot.size());
    if (exists(dir + "/memory.limit_in_bytes") && ::access(dir.c_str(), W_OK) == 0) {
      return {dir, "memory.limit_in_bytes"};
    }
  }
  why = "no writable memory hierarchy (the unified one does not hand down its memory controller here, and the "
        "older memory controller is not mounted or not writable)";
  return {};
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A group that exists while the object lives.
class ScopedGroup {
public:
  explicit ScopedGroup(const std::string& parent) : dir_(parent + "/tarnnq-memory-test-" + std::to_string(::getpid())) {
    made_ = ::mkdir(dir_.c_str(), 0755) == 0;
  }
  ~ScopedGroup() {
    if (made_) {
      ::rmdir(dir_.c_str());
    }
  }
  ScopedGroup(const ScopedGroup&) = delete;
  ScopedGroup& operator=(const ScopedGroup&) = delete;
  bool made() const { return made_; }
  const std::string& dir() const { return dir_; }

private:
  std::string dir_;
  bool made_ = false;
};

struct ChildFigures {
  unsigned long long total;
  unsigned long long freeBefore;
  unsigned long long freeAfter;
};

TEST(NQSystemMemoryLimit, InALimitedGroupTheQueriesReportTheLimitAndWhatIsLeftUnderIt) {
#ifdef TARNNQ_TEST_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer's shadow of the filled pages is charged to the group too: several times the "
                  "filled amount, beyond the limit (the group's kernel ends the child)";
#endif
  std::string why;
  const Hierarchy hierarchy = findHierarchy(why);
  if (hierarchy.parent.empty()) {
    GTEST_SKIP() << why;
  }
  ScopedGroup group(hierarchy.parent);
  ASSERT_TRUE(group.made()) << group.dir() << ": " << std::strerror(errno);
  ASSERT_TRUE(writeFile(group.dir() + "/" + hierarchy.limitFile, std::to_string(limitMiB << 20)));
  // (Not asked through the library: the total it caches here would be the child's answer too.)
  const auto machineMiB = (static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) *
                           static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE))) >>
                          20;
  ASSERT_GT(machineMiB, 2 * limitMiB) << "the machine itself must have more than the limit";

  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Joins the group, then asks; fills part of the limit with touched pages and asks again.
    ::close(channel[0]);
    ChildFigures figures{};
    std::ofstream procs(group.dir() + "/cgroup.procs");
    procs << ::getpid();
    procs.close();
    if (!procs) {
      ::_exit(2);
    }
    figures.total = NQSystem::getTotalMemoryInMB();
    figures.freeBefore = NQSystem::getFreeMemoryInMB();
    const std::size_t bytes = static_cast<std::size_t>(filledMiB << 20);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      ::_exit(3);
    }
    std::memset(block, 0x5a, bytes);
    figures.freeAfter = NQSystem::getFreeMemoryInMB();
    const bool sent = ::write(channel[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::_exit(sent ? 0 : 4);
  }
  ::close(channel[1]);
  ChildFigures figures{};
  const ssize_t got = ::read(channel[0], &figures, sizeof figures);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof figures));

  // The total is cached per process, and the child inherits the cache: an earlier test of the same process may
  // have filled it with the machine's figure. It is checked when this test runs alone in its process, as CTest
  // runs every test.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(figures.total, limitMiB);
  } else {
    std::cout << "total not checked: other tests of this process may have cached it\n";
  }
  EXPECT_LE(figures.freeBefore, limitMiB);
  // The child has charged little to the new group yet (its earlier pages stay charged where they were made).
  EXPECT_GE(figures.freeBefore, limitMiB - 32);
  // The filled pages are charged to the group and leave that much less room; little else happens meanwhile.
  EXPECT_LE(figures.freeAfter + filledMiB, figures.freeBefore + 1);
  EXPECT_GE(figures.freeAfter + filledMiB + 16, figures.freeBefore);
}

} // namespace
#endif
