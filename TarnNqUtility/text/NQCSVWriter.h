#pragma once

/// @file
/// NQCSVWriter: CSV records written one by one to a file, replaced whole, or to a stream, in bounded memory.
/// @ingroup text

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVWriter: writes UTF-8 CSV records one by one under a dialect, to a file that is replaced whole or to a
/// borrowed std::ostream, in bounded memory.
///
/// Each record is written by the rules of NQCSVTable::compose under the same dialect (quoting, doubled quotes, the
/// byte-order mark of the first field) and followed by the dialect's line break (LF, or CR LF with `CrLfAsOne`),
/// the last one included; a record of no fields adds nothing. So NQCSVReader and NQCSVTable::parse read the text
/// back, under the same dialect, as exactly the records written (those with at least one field). Under `CrLfAsOne`
/// the text is byte for byte what NQCSVTable::compose writes for the same rows; under `EachCrAndLf` compose puts no
/// line break after the last row, and writes a last row of one empty field as `""`, where the writer ends that
/// row with its line break like every other. Field bytes are written as they are (UTF-8 is not checked).
///
/// Records go through one buffer of bufferSize (1 MiB) bytes, handed to the file or stream whenever it is full, so
/// memory stays at that size whatever the number or the length of the records. `getBytesWritten()` counts the
/// bytes handed to the file or stream so far (the buffered ones not yet); after close() the whole text.
///
/// To a path, the text goes into a new temporary file beside the target, in the same directory, under a unique
/// name (`.<name>.<random>.tmp`, created exclusively, with the permissions of any new file: 0666 less the umask).
/// `close()` writes out the buffer, waits until the file is on the storage device (fsync), renames it over the
/// target in one step and syncs the directory, so that a reader of the target, also after a crash or a power
/// loss, finds either the old file or the whole new one, never a part. A writer destroyed or assigned to without
/// close() removes its temporary and leaves the target as it was; a process killed while writing leaves the target
/// as it was and its temporary behind.
///
/// Ownership: a writer to a path owns its temporary file until close() hands it over as the target; a writer to a
/// stream borrows it, and the stream must outlive the writer (or its close()). The writer is movable, not copyable.
///
/// Threading: one writer is used by one thread at a time; different writers are independent. Writers to the same
/// path each replace the target whole; the last close() wins.
///
/// Errors: a dialect that NQCSVDialect::validate() refuses, and a path that holds a NUL byte, throw
/// std::invalid_argument (the latter naming NQCSVWriter) before anything is created.
/// A temporary that cannot be created, a write that fails (a full disk, a file size limit), a failed sync or
/// rename, and a stream whose writing fails (badbit or failbit) throw std::system_error whose message names the
/// path (or "stream") with the system's error code. A writer to a path then removes its temporary at once and
/// the target stays as it was. After such an error the writer is broken: later write() and close() throw the same
/// error again, and nothing more is written. write() after close() throws std::logic_error; close() again does
/// nothing. std::bad_alloc when memory runs out.
class TARNNQUTILITY_API NQCSVWriter {
public:
  /// The bytes the writer holds before handing them to the file or stream.
  static constexpr std::size_t bufferSize = std::size_t{1} << 20;

  /// Creates the temporary file beside `path` that close() renames over it.
  explicit NQCSVWriter(const std::string& path, const NQCSVDialect& dialect = {});
  /// Writes to `stream`, which the writer borrows.
  explicit NQCSVWriter(std::ostream& stream, const NQCSVDialect& dialect = {});
  /// Takes over `other`'s file or stream, buffer and count; `other` may then only be assigned to or destroyed.
  NQCSVWriter(NQCSVWriter&& other) noexcept;
  /// Abandons this writer's unclosed text (removing its temporary) and takes over `other`'s.
  NQCSVWriter& operator=(NQCSVWriter&& other) noexcept;
  NQCSVWriter(const NQCSVWriter&) = delete;
  NQCSVWriter& operator=(const NQCSVWriter&) = delete;
  /// Without close(): removes the temporary (the target stays as it was), or drops what a stream writer buffered.
  ~NQCSVWriter();

  /// Writes one record of `fields`.
  void write(const std::vector<std::string_view>& fields);
  /// Writes one record of `fields`.
  void write(std::initializer_list<std::string_view> fields);
  /// Writes one row of a table as a record.
  void write(const NQCSVTable::Row& row);

  /// Hands the rest to the file or stream: to a path, syncs the temporary, renames it over the target and syncs
  /// the directory; to a stream, flushes it.
  void close();

  /// The bytes handed to the file or stream so far.
  [[nodiscard]] std::uint64_t getBytesWritten() const noexcept;

private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
