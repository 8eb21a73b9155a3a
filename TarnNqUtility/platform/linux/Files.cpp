// Linux: files and volumes.
#include <TarnNqUtility/platform/Files.h>
#include <TarnNqUtility/platform/Saturating.h>
#include <TarnNqUtility/platform/WideToUtf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

std::error_code createNewFile(const char* path, OutputFile& file) noexcept {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {errno, std::generic_category()};
  }
  file.value = fd;
  return {};
}

std::error_code writeToFile(OutputFile file, const void* data, std::size_t size) noexcept {
  const char* from = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t wrote = ::write(static_cast<int>(file.value), from, size);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {errno, std::generic_category()};
    }
    from += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

std::error_code syncFile(OutputFile file) noexcept {
  int result;
  do {
    result = ::fsync(static_cast<int>(file.value));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()};
}

std::error_code closeFile(OutputFile& file) noexcept {
  const int fd = static_cast<int>(file.value);
  file.value = OutputFile::none;
  // Linux releases the descriptor even when close reports an error (EINTR included), so it is never retried.
  return ::close(fd) == 0 || errno == EINTR ? std::error_code{} : std::error_code{errno, std::generic_category()};
}

std::error_code replaceFile(const char* from, const char* to) noexcept {
  return ::rename(from, to) == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()};
}

std::error_code syncDirectoryOf(const char* path) noexcept {
  // The directory is the path up to its last '/', the current one when there is none; no allocation.
  const char* const slash = std::strrchr(path, '/');
  char directory[PATH_MAX];
  if (slash == nullptr) {
    directory[0] = '.';
    directory[1] = '\0';
  } else {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof directory) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    std::memcpy(directory, path, length);
    directory[length] = '\0';
  }
  int fd;
  do {
    fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {errno, std::generic_category()};
  }
  OutputFile file{fd};
  const std::error_code synced = syncFile(file);
  (void)closeFile(file);
  // Some file systems cannot sync a directory (EINVAL): their renames are as durable as they get.
  return synced == std::errc::invalid_argument ? std::error_code{} : synced;
}

bool removeFile(const char* path) noexcept { return ::unlink(path) == 0; }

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

FileHandle openFileForReading(const char* path, std::error_code& error) noexcept {
  int file = -1;
  do {
    file = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    error = std::error_code(errno, std::generic_category());
    return noFile;
  }
  return file;
}

bool getFileSize(FileHandle file, std::uint64_t& size, std::error_code& error) noexcept {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return true;
}

std::size_t readFileAt(FileHandle file, std::uint64_t offset, void* into, std::size_t size,
                       std::error_code& error) noexcept {
  std::size_t done = 0;
  while (done != size) {
    // One call reads at most about 2 GiB on Linux; ask for no more than 1 GiB at a time.
    const std::size_t ask = std::min<std::size_t>(size - done, std::size_t(1) << 30);
    const ssize_t got =
        ::pread(static_cast<int>(file), static_cast<char*>(into) + done, ask, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = std::error_code(errno, std::generic_category());
      return 0;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void closeFile(FileHandle file) noexcept {
  if (file != noFile) {
    (void)::close(static_cast<int>(file)); // nothing was written: a failed close loses nothing
  }
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
