#include <TarnNqUtility/system/NQDiskHelper.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// A fresh folder of the test's own under the system's temporary folder, removed afterwards.
class DiskHelperTest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnnq-disk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // `bytes` is a name inside the folder, in the file system's own bytes.
  std::string makeFolder(const std::string &bytes) const {
    const std::string path = folder + "/" + bytes;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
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
    struct statvfs before {};
    ASSERT_EQ(::statvfs(path.c_str(), &before), 0);
    DiskSpace space = sentinel;
    ASSERT_TRUE(NQDiskHelper::checkDiskSpace(NQString(widen(path)), space));
    struct statvfs after {};
    ASSERT_EQ(::statvfs(path.c_str(), &after), 0);

    const std::uint64_t unit = before.f_frsize;
    EXPECT_EQ(space.totalBytes, std::uint64_t(before.f_blocks) * unit);
    EXPECT_LE(space.freeBytesAvailable, space.totalFreeBytes);
    EXPECT_LE(space.totalFreeBytes, space.totalBytes);
    EXPECT_EQ(space.freeBytesAvailable % unit, 0u);
    EXPECT_EQ(space.totalFreeBytes % unit, 0u);
    // Others write to the disk meanwhile: the figures must lie within what the system said just before and after.
    const std::uint64_t slack = 256ull << 20;
    const auto between = [&](std::uint64_t value, std::uint64_t a, std::uint64_t b) {
      return value + slack >= std::min(a, b) && value <= std::max(a, b) + slack;
    };
    EXPECT_TRUE(between(space.freeBytesAvailable, before.f_bavail * unit, after.f_bavail * unit))
        << space.freeBytesAvailable;
    EXPECT_TRUE(between(space.totalFreeBytes, before.f_bfree * unit, after.f_bfree * unit)) << space.totalFreeBytes;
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
// on a folder that exists.
TEST_F(DiskHelperTest, RefusesTextWithoutAUtf8FormEvenWhereALaxReadingExists) {
  struct Row {
    const char *what;
    std::wstring name;    // appended to the folder
    std::string laxBytes; // the name a lax reading would look for
  };
  const Row rows[] = {
      {"lone high surrogate", std::wstring{L'h', wchar_t(0xD800)}, "h\xED\xA0\x80"},
      {"lone low surrogate", std::wstring{L'l', wchar_t(0xDC00)}, "l\xED\xB0\x80"},
      {"beyond U+10FFFF", std::wstring{L'b', wchar_t(0x110000)}, "b\xF4\x90\x80\x80"},
      {"embedded NUL", std::wstring{L'n', L'\0', L'x'}, "n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    struct statvfs lax {};
    ASSERT_EQ(::statvfs(makeFolder(row.laxBytes).c_str(), &lax), 0);
    DiskSpace space = sentinel;
    EXPECT_FALSE(NQDiskHelper::checkDiskSpace(NQString(widen(folder) + L"/" + row.name), space));
    EXPECT_TRUE(space == sentinel);
  }
}

TEST_F(DiskHelperTest, RefusesAPathTooLongForTheSystem) {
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

} // namespace
