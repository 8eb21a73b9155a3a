#include <TarnNqUtility/system/NQSystem.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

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

TEST(NQSystem, TotalMemoryIsTheSystemsOwnFigureInMiB) {
  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  EXPECT_EQ(total, meminfoKiB("MemTotal") >> 10);
  const std::uint64_t pages = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES));
  const std::uint64_t pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(total, (pages * pageSize) >> 20);
}

TEST(NQSystem, TotalMemoryIsTheSameNumberOnEveryCallAndThread) {
  const unsigned long long first = NQSystem::getTotalMemoryInMB();
  ASSERT_GT(first, 0u);
  std::vector<unsigned long long> seen(4);
  std::vector<std::thread> threads;
  for (auto &slot : seen) {
    threads.emplace_back([&slot] {
      for (int i = 0; i < 1000; ++i) {
        slot = std::max(slot, NQSystem::getTotalMemoryInMB());
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (unsigned long long value : seen) {
    EXPECT_EQ(value, first);
  }
  EXPECT_EQ(NQSystem::getTotalMemoryInMB(), first);
}

TEST(NQSystem, FreeMemoryIsTheKernelsAvailableFigureAndNotAboveTotal) {
  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  const std::uint64_t before = meminfoKiB("MemAvailable") >> 10;
  const unsigned long long free = NQSystem::getFreeMemoryInMB();
  const std::uint64_t after = meminfoKiB("MemAvailable") >> 10;
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  // Other processes change it meanwhile, but a change that lasts only while the test reads is small: the figure
  // must lie within what the kernel said just before and just after, give or take 64 MiB. (The free pages alone
  // usually differ from it by the whole clean page cache.)
  const std::uint64_t slack = 64;
  EXPECT_GE(free + slack, std::min(before, after));
  EXPECT_LE(free, std::max(before, after) + slack);
}

} // namespace
