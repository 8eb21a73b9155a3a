#include <TarnNqUtility/system/NQSystem.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

#if defined(_WIN32)
// The system's own figures: GlobalMemoryStatusEx, in MiB.
MEMORYSTATUSEX memoryStatus() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  EXPECT_NE(::GlobalMemoryStatusEx(&status), 0);
  return status;
}

std::uint64_t systemTotalMiB() { return memoryStatus().ullTotalPhys >> 20; }
std::uint64_t systemAvailableMiB() { return memoryStatus().ullAvailPhys >> 20; }

TEST(NQSystem, TotalMemoryIsTheSystemsOwnFigureInMiB) { EXPECT_EQ(NQSystem::getTotalMemoryInMB(), systemTotalMiB()); }
#else
// A "<key>: <n> kB" figure of /proc/meminfo, in kB.
std::uint64_t meminfoKiB(const std::string &key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream fields(line.substr(key.size() + 1));
      std::uint64_t kib = 0;
      std::string unit;
      fields >> kib >> unit;
      EXPECT_EQ(unit, "kB");
      return kib;
    }
  }
  ADD_FAILURE() << key << " is missing from /proc/meminfo";
  return 0;
}

std::uint64_t systemAvailableMiB() { return meminfoKiB("MemAvailable") >> 10; }

TEST(NQSystem, TotalMemoryIsTheSystemsOwnFigureInMiB) {
  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  EXPECT_EQ(total, meminfoKiB("MemTotal") >> 10);
  const std::uint64_t pages = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES));
  const std::uint64_t pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(total, (pages * pageSize) >> 20);
}
#endif

// This test runs alone in its process (OWN_PROCESS in CMakeLists.txt, also where the others share one), so these
// threads make the first calls, together, racing to fill the cache; every call on every thread must still give the
// same number.
TEST(NQSystem, TotalMemoryIsTheSameNumberOnEveryCallAndThread) {
  testsupport::Gate gate;
  std::vector<unsigned long long> first(4), last(4);
  std::vector<std::thread> threads;
  {
    testsupport::GateOpener opener(gate);
    for (std::size_t i = 0; i < first.size(); ++i) {
      threads.emplace_back([&, i] {
        gate.wait();
        first[i] = NQSystem::getTotalMemoryInMB();
        for (int n = 0; n < 1000; ++n) {
          last[i] = NQSystem::getTotalMemoryInMB();
          if (last[i] != first[i]) {
            break;
          }
        }
      });
    }
  }
  for (auto &thread : threads) {
    thread.join();
  }
  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  EXPECT_GT(total, 0u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], total) << "thread " << i;
    EXPECT_EQ(last[i], total) << "thread " << i;
  }
}

TEST(NQSystem, FreeMemoryIsTheSystemsAvailableFigureAndNotAboveTotal) {
  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  const std::uint64_t before = systemAvailableMiB();
  const unsigned long long free = NQSystem::getFreeMemoryInMB();
  const std::uint64_t after = systemAvailableMiB();
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  // Other processes change it meanwhile, but a change that lasts only while the test reads is small: the figure
  // must lie within what the kernel said just before and just after, give or take 64 MiB. (The free pages alone
  // usually differ from it by the whole clean page cache.)
  const std::uint64_t slack = 64;
  EXPECT_GE(free + slack, std::min(before, after));
  EXPECT_LE(free, std::max(before, after) + slack);
}

// Both queries answer 0 instead of failing: they throw nothing.
static_assert(noexcept(NQSystem::getTotalMemoryInMB()), "getTotalMemoryInMB throws nothing");
static_assert(noexcept(NQSystem::getFreeMemoryInMB()), "getFreeMemoryInMB throws nothing");

} // namespace
