// System information: the disk space of the current folder's volume and the machine's memory.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// Divides by 2^30 in floating point, so 1610612736 bytes come out as "1.5 GiB" and not as a whole
// number.
std::string gib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  return text;
}

// A whole of 0 gives "0%" instead of a division by zero. The factor 100.0 keeps the arithmetic in
// double: 1 of 4 gives "25%", where integer division would give 0.
std::string percentOf(std::uint64_t part, std::uint64_t whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
  return text;
}

int systemSection(tour::Context &t) {
  int failures = 0;

  // With an error_code, current_path does not throw. On failure the path is empty and only the
  // label suffers, because the check below asks about "." itself.
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  DiskSpace space{};
  if (NQDiskHelper::checkDiskSpace(NQString(L"."), space)) {
    t.line("the volume holding the current folder (" + t.dim(here) + "):");
    t.line("  size " + gib(space.totalBytes) + ", free " + gib(space.totalFreeBytes) + ", of which " +
           gib(space.freeBytesAvailable) + " (" + percentOf(space.freeBytesAvailable, space.totalBytes) +
           ") usable by this user");
    // The usable figure may be below the free one, since a file system can reserve blocks or apply
    // quotas, hence <= and not equality.
    if (space.freeBytesAvailable <= space.totalFreeBytes && space.totalFreeBytes <= space.totalBytes) {
      t.good("usable <= free <= size");
    } else {
      t.bad("the three figures are out of order");
      ++failures;
    }
  } else {
    t.bad("checkDiskSpace(\".\") failed");
    ++failures;
  }

  // Three different non-zero marks, so that a failed call that zeroes, swaps or partly fills the
  // figures is noticed.
  DiskSpace untouched{1, 2, 3};
  const bool missing = NQDiskHelper::checkDiskSpace(NQString(L"/no/such/folder/anywhere"), untouched);
  if (!missing && untouched.freeBytesAvailable == 1 && untouched.totalBytes == 2 && untouched.totalFreeBytes == 3) {
    t.good("a path that does not exist gives false and leaves the figures as they were");
  } else {
    t.bad("a missing path was not refused cleanly");
    ++failures;
  }

  const unsigned long long total = NQSystem::getTotalMemoryInMB();
  const unsigned long long available = NQSystem::getFreeMemoryInMB();
  t.line("physical memory: " + std::to_string(total) + " MiB in all, " + std::to_string(available) + " MiB (" +
         percentOf(available, total) + ") available for new work without swapping");
  // Asks for the total a second time and compares it with the first answer. The total > 0 test
  // also rules out the case that percentOf would print as "0%".
  if (total > 0 && available <= total && NQSystem::getTotalMemoryInMB() == total) {
    t.good("available <= total, and the cached total stays the same");
  } else {
    t.bad("the memory figures do not add up");
    ++failures;
  }
  return failures;
}

} // namespace

TARNNQ_TOUR_SECTION(110, "Disk space and memory", systemSection)
