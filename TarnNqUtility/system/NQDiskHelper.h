#pragma once

/// @file
/// Free disk space of a volume: NQDiskHelper and DiskSpace.
/// @ingroup system

#include <TarnNqCommon/NQString.h>
#include <TarnNqUtility/Export.h>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup system
/// @{

/// The three byte counts of the volume that holds a path, as NQDiskHelper::checkDiskSpace reports them.
///
/// A plain aggregate without a constructor: `DiskSpace space;` leaves the fields indeterminate, `DiskSpace space{}`
/// sets them to 0. Copying copies the three fields.
///
/// Ownership: a value; owns nothing.
///
/// Threading: a plain value; concurrent reads are safe, a write needs the caller's exclusion.
///
/// Errors: none.
struct DiskSpace {
  /// Free bytes an unprivileged caller may still use (the administrator's reserve excluded).
  unsigned long long freeBytesAvailable;
  /// Size of the volume in bytes.
  unsigned long long totalBytes;
  /// Free bytes on the whole volume, the administrator's reserve included.
  unsigned long long totalFreeBytes;
};

/// The free and total space of the volume that holds a path.
///
/// `path` may name a directory or a file (symbolic links are followed); a relative path starts at the process's
/// current directory. The wide text is converted to UTF-8 for the file system by the library itself, whatever the
/// process locale. The figures are whole blocks of the file system, as the file system itself reports them: a
/// per-user quota shows only where the file system reports it there, else the figures are the whole volume's.
/// freeBytesAvailable <= totalFreeBytes <= totalBytes on the usual file systems; the free counts can change at any
/// moment.
///
/// Ownership: the class has no state; objects of it are freely copyable.
///
/// Threading: any thread may call checkDiskSpace at any time; it blocks only as long as the file system takes to
/// answer (which a network file system may stretch).
///
/// Errors: checkDiskSpace reports failure by returning false and leaves `space` exactly as it was: when the path
/// does not exist or cannot be reached (a missing search permission, a name too long), when it is empty, or when it
/// has no UTF-8 form (a lone surrogate, a value above U+10FFFF, or an embedded NUL, which would otherwise cut the
/// path short and report on a different one). A high surrogate followed by a low one counts as one character. The
/// system's error code is not passed on. It allocates nothing and throws nothing.
class TARNNQUTILITY_API NQDiskHelper {
public:
  NQDiskHelper() = default;
  /// Copies nothing: the class has no state.
  NQDiskHelper(const NQDiskHelper&) = default;
  /// Copies nothing: the class has no state.
  NQDiskHelper& operator=(const NQDiskHelper&) = default;
  virtual ~NQDiskHelper();

  /// Fills `space` for the volume that holds `path` and returns true; false (with `space` untouched) on failure.
  static bool checkDiskSpace(const NQString& path, DiskSpace& space) noexcept;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
