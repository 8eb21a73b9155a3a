// Linux: files and volumes.
#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/platform/Saturating.h>
#include <TarnNqUtility/platform/WideToUtf8.h>

#include <cerrno>
#include <climits>

#include <sys/statvfs.h>

namespace Tarnwick::Vistrelle::Foundation::platform {

bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept {
  // The kernel refuses names of PATH_MAX bytes or more (NUL included), so a longer one could not succeed anyway.
  char name[PATH_MAX];
  if (!detail::wideToUtf8(path, name, sizeof name)) {
    return false;
  }
  struct statvfs info {};
  int result;
  do {
    result = ::statvfs(name, &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return false;
  }
  // Block counts are in fragments; a file system that leaves the fragment size unset uses its block size.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space.availableToCaller = saturatingProduct(info.f_bavail, unit);
  space.total = saturatingProduct(info.f_blocks, unit);
  space.free = saturatingProduct(info.f_bfree, unit);
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
