/*
 * Vets the path text, queries its volume into a local struct, and writes the caller's three counts
 * only once both steps have succeeded.
 */
#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/system/NQDiskHelper.h>

#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

static_assert(sizeof(DiskSpace::totalBytes) == 8, "the byte counts are 64-bit");

NQDiskHelper::~NQDiskHelper() = default;

bool NQDiskHelper::checkDiskSpace(const NQString &path, DiskSpace &space) noexcept {
  const wchar_t *text = path.getWString();
  // The explicit length lets this check see characters behind an embedded NUL; volumeSpace below
  // gets only the pointer, without a length.
  if (!detail::isWholePath(std::wstring_view(text, path.getLength()))) {
    return false;
  }
  detail::VolumeSpace volume{};
  if (!detail::volumeSpace(text, volume)) {
    return false;
  }
  space.freeBytesAvailable = volume.availableToCaller;
  space.totalBytes = volume.total;
  space.totalFreeBytes = volume.free;
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation
