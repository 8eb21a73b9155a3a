#pragma once

// Files for the text tests: a directory of their own, and whole-file reads and writes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace csvtest {

// A directory of its own under the system's temporary directory, removed with what it holds at the end of the
// test.
class TempDir {
public:
  TempDir() {
    std::random_device seed;
    for (;;) {
      path = (std::filesystem::temp_directory_path() / ("nqcsvwriter-" + std::to_string(seed()))).string();
      if (std::filesystem::create_directory(path)) {
        break;
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(path)) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  std::string path;
};

inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

} // namespace csvtest
