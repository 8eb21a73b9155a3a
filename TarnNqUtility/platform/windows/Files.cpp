// Windows: files and volumes. wchar_t is UTF-16 here, the system's own encoding of names, so paths go to the
// system unconverted.
#include <TarnNqUtility/platform/Files.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include <windows.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

// `path` (NUL-terminated UTF-8) as the system's UTF-16 text; empty when it is not UTF-8 or there is no memory.
std::unique_ptr<wchar_t[]> widePath(const char* path) noexcept {
  // Length -1 makes the call count the closing NUL too, so "abc" gives 4 and even "" gives 1.
  // Malformed UTF-8 gives 0, which leads to a null result without an allocation.
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  std::unique_ptr<wchar_t[]> wide(units > 0 ? new (std::nothrow) wchar_t[static_cast<std::size_t>(units)] : nullptr);
  // The second pass has to fill exactly the units counted by the first; otherwise the buffer is
  // dropped, so callers test one null pointer for every kind of failure.
  if (wide != nullptr && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.get(), units) != units) {
    wide.reset();
  }
  return wide;
}

// Call it straight after the call that failed: a later system call on the same thread may
// overwrite the code.
std::error_code lastError() noexcept { return {static_cast<int>(::GetLastError()), std::system_category()}; }

HANDLE handleOf(OutputFile file) noexcept { return reinterpret_cast<HANDLE>(file.value); }

} // namespace

// CREATE_NEW tests for the name and creates the file in one step, so of two racing callers just
// one succeeds. `file` is set on success alone.
std::error_code createNewFile(const char* path, OutputFile& file) noexcept {
  const std::unique_ptr<wchar_t[]> wide = widePath(path);
  if (wide == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // Share mode 0: nobody else can open the file until this handle is closed.
  const HANDLE handle =
      ::CreateFileW(wide.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists) : lastError();
  }
  file.value = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

std::error_code writeToFile(OutputFile file, const void* data, std::size_t size) noexcept {
  const char* from = static_cast<const char*>(data);
  while (size != 0) {
    // WriteFile counts in a 32-bit DWORD, so large buffers go out in pieces of at most 1 GiB: 2.5
    // GiB takes 1, 1 and 0.5. Size 0 writes nothing and succeeds.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD wrote = 0;
    if (!::WriteFile(handleOf(file), from, chunk, &wrote, nullptr)) {
      return lastError();
    }
    // Advances by what was really written, so a short write resumes at the first unwritten byte.
    from += wrote;
    size -= wrote;
  }
  return {};
}

std::error_code syncFile(OutputFile file) noexcept {
  return ::FlushFileBuffers(handleOf(file)) ? std::error_code{} : lastError();
}

std::error_code closeFile(OutputFile& file) noexcept {
  const HANDLE handle = handleOf(file);
  // Cleared before the close, so the caller's copy no longer names the handle even when
  // CloseHandle fails.
  file.value = OutputFile::none;
  return ::CloseHandle(handle) ? std::error_code{} : lastError();
}

std::error_code replaceFile(const char* from, const char* to) noexcept {
  const std::unique_ptr<wchar_t[]> wideFrom = widePath(from);
  const std::unique_ptr<wchar_t[]> wideTo = widePath(to);
  if (wideFrom == nullptr || wideTo == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // Write-through makes the call return after the move has reached the disk, which syncDirectoryOf
  // relies on. Copying is not allowed, so a move to another volume fails.
  return ::MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? std::error_code{}
             : lastError();
}

std::error_code syncDirectoryOf(const char*) noexcept {
  return {}; // replaceFile wrote the rename through
}

bool removeFile(const char* path) noexcept {
  const std::unique_ptr<wchar_t[]> wide = widePath(path);
  return wide != nullptr && ::DeleteFileW(wide.get()) != 0;
}

bool volumeSpace(const wchar_t* path, VolumeSpace& space) noexcept {
  // GetDiskFreeSpaceExW wants a directory, and GetVolumePathNameW answers even for a path that does not exist
  // (with the root of its drive), so the path's existence is asked first, then the mount point of its volume.
  if (path == nullptr || path[0] == L'\0' || ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // A volume's mount point is a drive root or a folder a volume is mounted on; longer names than this are not
  // worth a heap buffer (the query must not allocate).
  wchar_t volume[1024];
  // The size is given in characters (1024), not bytes.
  if (!::GetVolumePathNameW(path, volume, static_cast<DWORD>(sizeof volume / sizeof volume[0]))) {
    return false;
  }
  ULARGE_INTEGER availableToCaller{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(volume, &availableToCaller, &total, &free)) {
    return false;
  }
  // Filled in after both queries succeed. With disk quotas, the caller's share can be smaller than
  // the volume's free space.
  space.availableToCaller = availableToCaller.QuadPart;
  space.total = total.QuadPart;
  space.free = free.QuadPart;
  return true;
}

FileHandle openFileForReading(const char* path, std::error_code& error) noexcept {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 0) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return noFile;
  }
  wchar_t* const wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(length)));
  if (wide == nullptr) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return noFile;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, length);
  // Sharing everything lets others write, rename or delete the file while it is being read.
  const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Saved before free, which may change the last error; it has meaning only if the open failed.
  const DWORD reason = GetLastError();
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(reason), std::system_category());
    return noFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

bool getFileSize(FileHandle file, std::uint64_t& size, std::error_code& error) noexcept {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &bytes)) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  size = bytes.QuadPart > 0 ? static_cast<std::uint64_t>(bytes.QuadPart) : 0;
  return true;
}

// Returns fewer bytes than asked at the end of the file, and 0 on failure even if earlier pieces
// were read. `error` is written on failure alone, so clear it beforehand to tell the two apart.
std::size_t readFileAt(FileHandle file, std::uint64_t offset, void* into, std::size_t size,
                       std::error_code& error) noexcept {
  std::size_t done = 0;
  while (done != size) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, std::size_t(1) << 30));
    OVERLAPPED at{};
    // The position travels with each request as two 32-bit halves: 0x180000000 becomes high 1, low
    // 0x80000000.
    const std::uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), static_cast<char*>(into) + done, ask, &got, &at)) {
      const DWORD reason = GetLastError();
      // With an explicit offset, reading at or past the end is reported as this error, so it ends
      // the loop like a read of 0 bytes.
      if (reason == ERROR_HANDLE_EOF) {
        break;
      }
      error = std::error_code(static_cast<int>(reason), std::system_category());
      return 0;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

// Takes the handle by value: the caller's copy keeps its old value and must not be used again.
void closeFile(FileHandle file) noexcept {
  if (file != noFile) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
  }
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
