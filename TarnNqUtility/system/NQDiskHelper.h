#pragma once

#include <TarnNqCommon/NQString.h>
#include <TarnNqUtility/Export.h>

namespace Tarnwick::Vistrelle::Foundation {

// DiskSpace: the three byte counts (unsigned 64-bit) of the volume that holds a path, as
// NQDiskHelper::checkDiskSpace reports them. A plain aggregate without a constructor: `DiskSpace space;` leaves the
// fields indeterminate, `DiskSpace space{}` sets them to 0. Copying copies the three fields.
struct DiskSpace {
  unsigned long long freeBytesAvailable; // free bytes an unprivileged caller may still use (no reserve)
  unsigned long long totalBytes;         // size of the volume
  unsigned long long totalFreeBytes;     // free bytes on the whole volume, the administrator's reserve included
};

// NQDiskHelper: the free and total space of the volume that holds a path.
//
// checkDiskSpace(path, space) fills `space` for the file system that holds `path` and returns true. `path` may
// name a directory or a file (symbolic links are followed); a relative path starts at the process's current
// directory. The wide text is converted to UTF-8 for the file system by the library itself, whatever the
// process locale. It returns false and leaves `space` exactly as it was when the path does not exist or cannot
// be reached (a missing search permission, a name too long), when it is empty, or when it has no UTF-8 form: a
// lone surrogate, a value above U+10FFFF, or an embedded NUL (which would otherwise cut the path short and
// report on a different one). A high surrogate followed by a low one counts as one character. The system's
// error code is not passed on. The figures are whole blocks of the file system, as the file system itself reports
// them: a per-user quota shows only where the file system reports it there (a directory's project quota on some),
// else the figures are the whole volume's. freeBytesAvailable <= totalFreeBytes <= totalBytes on the usual file
// systems; the free counts can change at any moment.
//
// Threading: any thread may call it at any time; it blocks only as long as the file system takes to answer
// (which a network file system may stretch). It allocates nothing and throws nothing.
// The class has no state; objects of it are freely copyable.
class TARNNQUTILITY_API NQDiskHelper {
public:
  NQDiskHelper() = default;
  NQDiskHelper(const NQDiskHelper &) = default;
  NQDiskHelper &operator=(const NQDiskHelper &) = default;
  virtual ~NQDiskHelper();

  static bool checkDiskSpace(const NQString &path, DiskSpace &space);
};

} // namespace Tarnwick::Vistrelle::Foundation
