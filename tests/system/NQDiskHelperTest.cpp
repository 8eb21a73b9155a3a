#include <TarnNqUtility/system/NQDiskHelper.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Widens ASCII text one byte per character (the temporary folder's name is ASCII).
std::wstring widen(const std::string &ascii) {
  std::wstring wide;
  for (char c : ascii) {
    EXPECT_GE(c, 0) << "not ASCII: " << ascii;
    wide.push_back(static_cast<wchar_t>(c));
  }
  return wide;
}

bool operator==(const DiskSpace &a, const DiskSpace &b) {
  return a.freeBytesAvailable == b.freeBytesAvailable && a.totalBytes == b.totalBytes &&
         a.totalFreeBytes == b.totalFreeBytes;
}

const DiskSpace sentinel{111, 222, 333};

// What the system itself says of the volume that holds `path`, in bytes, and the unit its counts come in.
struct SystemSpace {
  std::uint64_t available = 0; // to an unprivileged caller
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::uint64_t unit = 0;
};

#if defined(_WIN32)
// GetDiskFreeSpaceExW of the path's folder (of its parent for a file); the unit is the volume's cluster.
bool systemSpace(const std::string &path, SystemSpace &space) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::u8path(path);
  if (!std::filesystem::is_directory(folder, error)) {
    folder = std::filesystem::absolute(folder, error).parent_path();
  }
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, &total, &free)) {
    return false;
  }
  wchar_t volume[1024];
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!::GetVolumePathNameW(folder.wstring().c_str(), volume, 1024) ||
      !::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    return false;
  }
  space = {available.QuadPart, free.QuadPart, total.QuadPart, std::uint64_t(sectorsPerCluster) * bytesPerSector};
  return true;
}
#else
// statvfs; the unit is the file system's fragment.
bool systemSpace(const std::string &path, SystemSpace &space) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return false;
  }
  const std::uint64_t unit = info.f_frsize;
  space = {info.f_bavail * unit, info.f_bfree * unit, info.f_blocks * unit, unit};
  return true;
}
#endif

// A folder of a name nobody else uses under the system's temporary folder.
std::string makeUniqueFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (;;) {
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() /
                                            ("tarnnq-disk-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      return candidate.u8string();
    }
    EXPECT_FALSE(error) << error.message();
    if (error) {
      return std::string();
    }
  }
}

// A fresh folder of the test's own under the system's temporary folder, removed afterwards.
class DiskHelperTest : public testing::Test {
protected:
  void SetUp() override {
    folder = makeUniqueFolder();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(folder), ignored);
  }

  // `bytes` is a name inside the folder, in the file system's own bytes.
  std::string makeFolder(const std::string &bytes) const {
    const std::string path = folder + "/" + bytes;
    EXPECT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(path))) << path;
    return path;
  }

  std::string folder;
};

TEST_F(DiskHelperTest, FailsForAPathThatDoesNotExistAndLeavesSpaceUntouched) {
  std::ofstream(folder + "/file") << "x";
  const std::wstring missing[] = {
      L"",
      widen(folder + "/missing"),
      widen(folder + "/missing/deeper"),
      widen(folder + "/file/below-a-file"),
      L"/no-such-volume-tarnnq/x",
  };
  for (const std::wstring &path : missing) {
    DiskSpace space = sentinel;
    EXPECT_FALSE(NQDiskHelper::checkDiskSpace(NQString(path), space)) << std::string(path.begin(), path.end());
    EXPECT_TRUE(space == sentinel);
  }
}

TEST_F(DiskHelperTest, ReportsTheVolumeOfADirectoryOrAFileAsTheSystemDoes) {
  const std::string file = folder + "/file";
  std::ofstream(file) << "x";
  for (const std::string &path : {folder, file, std::string("."), std::string("/")}) {
    SCOPED_TRACE(path);
    SystemSpace before;
    ASSERT_TRUE(systemSpace(path, before));
    DiskSpace space = sentinel;
    ASSERT_TRUE(NQDiskHelper::checkDiskSpace(NQString(widen(path)), space));
    SystemSpace after;
    ASSERT_TRUE(systemSpace(path, after));

    const std::uint64_t unit = before.unit;
    ASSERT_GT(unit, 0u);
    EXPECT_EQ(space.totalBytes, before.total);
    EXPECT_LE(space.freeBytesAvailable, space.totalFreeBytes);
    EXPECT_LE(space.totalFreeBytes, space.totalBytes);
    EXPECT_EQ(space.freeBytesAvailable % unit, 0u);
    EXPECT_EQ(space.totalFreeBytes % unit, 0u);
    // Others write to the disk meanwhile: the figures must lie within what the system said just before and after.
    const std::uint64_t slack = 256ull << 20;
    const auto between = [&](std::uint64_t value, std::uint64_t a, std::uint64_t b) {
      return value + slack >= std::min(a, b) && value <= std::max(a, b) + slack;
    };
    EXPECT_TRUE(between(space.freeBytesAvailable, before.available, after.available)) << space.freeBytesAvailable;
    EXPECT_TRUE(between(space.totalFreeBytes, before.free, after.free)) << space.totalFreeBytes;
  }
}

TEST_F(DiskHelperTest, FindsNonAsciiNamesWhateverTheProcessLocale) {
  // The program never sets a locale, so it runs in "C", where a locale-based conversion fails for these names.
  const std::string name = "Z\xC3\xBCrich-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";
  makeFolder(name);
  const std::wstring base = widen(folder) + L"/";
  const std::wstring spellings[] = {
      base + L"Z\u00FCrich-\u65E5\u672C-\U0001F600",
      base + L"Z\u00FCrich-\u65E5\u672C-" + std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, // from UTF-16
  };
  for (const std::wstring &path : spellings) {
    DiskSpace space = sentinel;
    EXPECT_TRUE(NQDiskHelper::checkDiskSpace(NQString(path), space));
    EXPECT_GT(space.totalBytes, 0u);
  }
}

// Text without a UTF-8 form is refused, even where a lax conversion (or the system, cutting at a NUL) would land
// on a folder that exists. On Windows the system's names are UTF-16 code units, unchecked, so only the NUL row
// applies there: a lone surrogate is a name the system can hold, and a wchar_t cannot exceed U+FFFF.
TEST_F(DiskHelperTest, RefusesTextWithoutAUtf8FormEvenWhereALaxReadingExists) {
  struct Row {
    const char *what;
    std::wstring name;    // appended to the folder
    std::string laxBytes; // the name a lax reading would look for
  };
  const Row rows[] = {
#if !defined(_WIN32)
    {"lone high surrogate", std::wstring{L'h', wchar_t(0xD800)}, "h\xED\xA0\x80"},
    {"lone low surrogate", std::wstring{L'l', wchar_t(0xDC00)}, "l\xED\xB0\x80"},
    {"beyond U+10FFFF", std::wstring{L'b', wchar_t(0x110000)}, "b\xF4\x90\x80\x80"},
#endif
    {"embedded NUL", std::wstring{L'n', L'\0', L'x'}, "n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    SystemSpace lax;
    ASSERT_TRUE(systemSpace(makeFolder(row.laxBytes), lax));
    DiskSpace space = sentinel;
    EXPECT_FALSE(NQDiskHelper::checkDiskSpace(NQString(widen(folder) + L"/" + row.name), space));
    EXPECT_TRUE(space == sentinel);
  }
}

TEST_F(DiskHelperTest, RefusesAPathTooLongForTheSystem) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no one path limit: MAX_PATH holds unless the system allows long paths or the path "
                  "starts with \\\\?\\";
#endif
  // Within the system's limit after conversion it works; past it, it fails like the system call would.
  std::wstring path = widen(folder);
  while (path.size() + 2 < PATH_MAX) {
    path += L"/.";
  }
  path.resize(PATH_MAX - 1, L'/');
  DiskSpace space = sentinel;
  EXPECT_TRUE(NQDiskHelper::checkDiskSpace(NQString(path), space));
  path += L"/";
  space = sentinel;
  EXPECT_FALSE(NQDiskHelper::checkDiskSpace(NQString(path), space));
  EXPECT_TRUE(space == sentinel);
}

// The query reports every failure through its result: it throws nothing, so a caller needs no handler.
static_assert(noexcept(NQDiskHelper::checkDiskSpace(std::declval<const NQString &>(), std::declval<DiskSpace &>())),
              "checkDiskSpace throws nothing");

} // namespace
