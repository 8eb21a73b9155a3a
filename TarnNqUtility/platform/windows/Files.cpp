// Windows: files and volumes. wchar_t is UTF-16 here, the system's own encoding of names, so paths go to the
// system unconverted.
#include <TarnNqUtility/platform/Files.h>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::platform {

bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept {
  // GetDiskFreeSpaceExW wants a directory, and GetVolumePathNameW answers even for a path that does not exist
  // (with the root of its drive), so the path's existence is asked first, then the mount point of its volume.
  if (path == nullptr || path[0] == L'\0' || ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // A volume's mount point is a drive root or a folder a volume is mounted on; longer names than this are not
  // worth a heap buffer (the query must not allocate).
  wchar_t volume[1024];
  if (!::GetVolumePathNameW(path, volume, static_cast<DWORD>(sizeof volume / sizeof volume[0]))) {
    return false;
  }
  ULARGE_INTEGER availableToCaller{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(volume, &availableToCaller, &total, &free)) {
    return false;
  }
  space.availableToCaller = availableToCaller.QuadPart;
  space.total = total.QuadPart;
  space.free = free.QuadPart;
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::platform
