// The readings of /proc and of the control-group files, on trees of fixture files (fixtures/): the unified
// hierarchy and the memory controller's, a limit on the process's own group and on one it is nested in, a container
// that sees only its own group, both hierarchies at once, and the cases where no limit is known.
#include <TarnNqUtility/platform/linux/SystemFiles.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

const std::string fixtures = TARNNQ_SYSTEM_FIXTURES;

constexpr std::uint64_t none = UINT64_MAX;

struct CgroupCase {
  const char* tree; // below fixtures/cgroup/
  std::uint64_t limit;
  std::uint64_t left;
};

// Each expected room is the group's limit less its usage plus its inactive file cache; the process's is the
// smallest over its groups.
const CgroupCase cgroupCases[] = {
    // 1 GiB on the own group, 512 MiB charged of which 128 MiB inactive file cache; the parent says "max".
    {"v2-own-limit", 1073741824, 1073741824 - (536870912 - 134217728)},
    // The own group is unlimited; its parent allows 300 MiB, 250 MiB charged, 50 MiB of it inactive file cache.
    {"v2-nested", 314572800, 314572800 - (262144000 - 52428800)},
    // Charged beyond the limit even after the reclaimable cache: nothing left, never a wrapped count.
    {"v2-over-limit", 100000000, 0},
    // The memory controller's line among others; the parent's "no limit" is a huge page-aligned count.
    {"v1-memory", 268435456, 268435456 - (201326592 - 67108864)},
    // The mount's root is the process's own group: its directory is the mount point, and nothing above is seen.
    {"v1-container", 536870912, 536870912 - 134217728},
    // A limit in each hierarchy: the tighter of the two, and the smaller room.
    {"hybrid", 1610612736, 1610612736 - 1073741824},
    // The only mount shows another part of the hierarchy than the process's group.
    {"outside-mount", none, none},
    // No control-group files at all.
    {"none", none, none},
};

class CgroupMemoryOnFixtures : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupMemoryOnFixtures, FindsTheTightestLimitAndTheSmallestRoomOfTheGroups) {
  const CgroupCase& c = GetParam();
  const std::string root = fixtures + "/cgroup/" + c.tree;
  const detail::CgroupMemory memory = detail::cgroupMemory(root.c_str());
  EXPECT_EQ(memory.limit, c.limit);
  EXPECT_EQ(memory.left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Trees, CgroupMemoryOnFixtures, testing::ValuesIn(cgroupCases),
                         [](const testing::TestParamInfo<CgroupCase>& info) {
                           std::string name = info.param.tree;
                           for (char& ch : name) {
                             if (ch == '-') {
                               ch = '_';
                             }
                           }
                           return name;
                         });

TEST(CgroupMemoryOnFixtures, AMissingRootKnowsNoLimit) {
  const std::string root = fixtures + "/no-such-tree";
  const detail::CgroupMemory memory = detail::cgroupMemory(root.c_str());
  EXPECT_EQ(memory.limit, none);
  EXPECT_EQ(memory.left, none);
}

struct MeminfoCase {
  const char* name;
  const char* text;
  bool found;
  std::uint64_t bytes;
};

const MeminfoCase meminfoCases[] = {
    {"AmongOtherLines", "MemTotal:       16303456 kB\nMemAvailable:    9876543 kB\nBuffers: 1 kB\n", true,
     9876543ull * 1024},
    {"FirstLine", "MemAvailable: 1 kB\n", true, 1024},
    {"LineNotYetComplete", "MemTotal: 1 kB\nMemAvailable:    98765", false, 0},
    {"Missing", "MemTotal: 1 kB\nMemFree: 2 kB\n", false, 0},
    {"OtherUnit", "MemAvailable: 12 MB\n", false, 0},
    {"NoDigits", "MemAvailable:  kB\n", false, 0},
    {"DigitsBeyond64Bits", "MemAvailable: 99999999999999999999999 kB\n", false, 0},
    {"ProductBeyond64BitsSaturates", "MemAvailable: 18446744073709551615 kB\n", true, UINT64_MAX},
    {"KeyMustStartTheLine", "XMemAvailable: 5 kB\n", false, 0},
};

class MemAvailableText : public testing::TestWithParam<MeminfoCase> {};

TEST_P(MemAvailableText, ReadsTheCompleteLineInBytes) {
  const MeminfoCase& c = GetParam();
  std::uint64_t bytes = 7;
  EXPECT_EQ(detail::parseMemAvailable(c.text, std::strlen(c.text), bytes), c.found);
  EXPECT_EQ(bytes, c.found ? c.bytes : 7u) << "a failed reading leaves the result alone";
}

INSTANTIATE_TEST_SUITE_P(Texts, MemAvailableText, testing::ValuesIn(meminfoCases),
                         [](const testing::TestParamInfo<MeminfoCase>& info) { return std::string(info.param.name); });

TEST(MemAvailableFile, ReadsTheFigureUnderTheRoot) {
  std::uint64_t bytes = 0;
  ASSERT_TRUE(detail::memAvailable((fixtures + "/meminfo").c_str(), bytes));
  EXPECT_EQ(bytes, 9876543ull * 1024);
  EXPECT_FALSE(detail::memAvailable((fixtures + "/no-such-tree").c_str(), bytes));
}

} // namespace
