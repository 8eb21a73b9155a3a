#pragma once

// Files and the volumes that hold them. Implemented per OS (platform/<os>/Files.cpp, chosen by the build).
// Internal: not installed, not exported.

#include <cstdint>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::platform {

// Whether `path` reaches the system whole: false when it holds a NUL, where every system call that takes a path
// would end it, so that a name that passed a check (its suffix, its folder) would open another file. Every path
// the library hands to the system passes this first.
template <class CharT>
bool isWholePath(std::basic_string_view<CharT> path) noexcept {
  return path.find(CharT(0)) == std::basic_string_view<CharT>::npos;
}

// The three byte counts of the file system that holds a path, as the calling user sees it.
struct VolumeSpace {
  std::uint64_t availableToCaller; // free bytes an unprivileged caller may still use (the reserve excluded)
  std::uint64_t total;             // size of the file system
  std::uint64_t free;              // free bytes including the reserve kept for the administrator
};

// Fills `space` for the volume that holds `path` (NUL-terminated wide text; a directory or a file) and returns
// true, or returns false and leaves `space` as it was: when the path does not exist or cannot be reached, or
// cannot be expressed in the file system's encoding. Relative paths start at the current directory. Allocates
// nothing.
bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::platform
