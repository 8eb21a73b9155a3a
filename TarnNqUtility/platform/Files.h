#pragma once

// Files and the volumes that hold them. Implemented per OS (platform/<os>/Files.cpp, chosen by the build).
// Internal: not installed, not exported.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Whether `path` reaches the system whole: false when it holds a NUL, where every system call that takes a path
// would end it, so that a name that passed a check (its suffix, its folder) would open another file. Every path
// the library hands to the system passes this first.
template <class CharT>
bool isWholePath(std::basic_string_view<CharT> path) noexcept {
  return path.find(CharT(0)) == std::basic_string_view<CharT>::npos;
}

// A file the library writes: a descriptor (POSIX) or a HANDLE (Windows), held as an integer; `none` when closed.
struct OutputFile {
  static constexpr std::intptr_t none = -1;
  std::intptr_t value = none;
};

// Creates the file `path` (NUL-terminated UTF-8) for writing and opens it in `file`. It must not exist yet: it is
// created exclusively, so two writers never share one, and a name that is taken gives std::errc::file_exists. It
// gets the permissions of any new file (read and write for everyone, less the process's umask on POSIX). The
// handle is not inherited by child processes. Returns the system's error, or an empty code.
std::error_code createNewFile(const char* path, OutputFile& file) noexcept;

// Writes all `size` bytes of `data` at the file's end, going on after short writes and interruptions. On an error
// (a full volume, a file size limit) some of the bytes may have been written.
std::error_code writeToFile(OutputFile file, const void* data, std::size_t size) noexcept;

// Waits until the file's contents are on the storage device, so that they survive a power loss (fsync,
// FlushFileBuffers).
std::error_code syncFile(OutputFile file) noexcept;

// Closes the file (it becomes `none`); an error here may be a late write error of the file system.
std::error_code closeFile(OutputFile& file) noexcept;

// Renames the file `from` to `to` in one step, replacing a file `to` that exists: a reader that opens `to` gets
// the old file or the new one, never neither nor a part. Both are in one directory. On Windows the rename is
// written through to the disk before it returns (MOVEFILE_WRITE_THROUGH).
std::error_code replaceFile(const char* from, const char* to) noexcept;

// Makes the latest renames in the directory that holds `path` survive a power loss: on POSIX the directory itself
// is synced (a rename is a change of the directory); on Windows replaceFile already wrote it through.
std::error_code syncDirectoryOf(const char* path) noexcept;

// Removes the file `path`; false when it cannot (it does not exist, or may not be removed).
bool removeFile(const char* path) noexcept;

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

// A file opened for reading at given offsets, by any number of threads at once; noFile where none is open.
using FileHandle = std::intptr_t;
constexpr FileHandle noFile = -1;

// Opens the file at the NUL-terminated UTF-8 `path` for reading; noFile, with the system's reason in `error`, when
// it cannot be opened. Other processes may still write, rename or delete it.
FileHandle openFileForReading(const char* path, std::error_code& error) noexcept;

// The size of the open file in bytes; false, with the reason in `error`, when the system cannot tell.
bool getFileSize(FileHandle file, std::uint64_t& size, std::error_code& error) noexcept;

// Reads up to `size` bytes of the file from `offset` on into `into` without moving any shared position, so threads
// may read different parts at once: pread on POSIX, ReadFile with the offset in an OVERLAPPED on Windows. Returns
// the bytes read, fewer than asked only at the end of the file (0 from it on); on failure returns 0 with the reason
// in `error`. Retries reads that a signal interrupted.
std::size_t readFileAt(FileHandle file, std::uint64_t offset, void* into, std::size_t size,
                       std::error_code& error) noexcept;

// Closes a file that openFileForReading opened; noFile is left alone.
void closeFile(FileHandle file) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
