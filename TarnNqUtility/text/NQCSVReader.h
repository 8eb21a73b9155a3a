#pragma once

/// @file
/// NQCSVReader: a CSV file or stream read record by record in bounded memory.
/// @ingroup text

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVReader: reads a CSV file, or any std::istream, record by record in bounded memory.
///
/// The text is UTF-8 and is read by the same rules, under the same dialect, as NQCSVTable::parse reads it whole:
/// the records that next() hands out one by one are exactly the rows of NQCSVTable::parse(the whole text,
/// dialect), and a strict dialect refuses exactly the texts that parse refuses, at the same line and column. The
/// reader holds one window of the input (1 MiB, grown only to hold the longest record) and the current record, so
/// its memory does not grow with the size of the file.
///
/// `next(fields)` fills `fields` with the fields of the next record, quoting removed, as views that stay valid
/// until the next call of next() or nextWide() or the reader's destruction, and returns true; at the end of the
/// text it clears `fields` and returns false. `nextWide(row)` does the same with the fields decoded to wide text
/// (bytes that are not UTF-8 become U+FFFD, as NQCSVTable::toWide does). `getLine()` is the 1-based line on which
/// the last record handed out starts (0 before the first), counted as NQCSVDialect describes (comment lines
/// count); `getBytesRead()`
/// the bytes of the input consumed through that record; `getTotalBytes()` the size of the input (for a stream, what
/// was left of it when the reader was made, when the stream can tell; 0 when unknown). So a task can report
/// getBytesRead() / getTotalBytes() as its progress and stop between any two records.
///
/// `readHeader()` reads the next record as next() does and keeps it, as owned text, as the header: `getHeader()`
/// gives it and `getColumnIndex(name)` looks a name up in it by the same rule as NQCSVTable::getColumnIndex (the
/// first field whose text equals `name` byte for byte). Before readHeader(), and after one at the end of the text,
/// the header is empty and no name is found. The records after it come from next() as before.
///
/// `nextBatch(batch, bytes)` hands out the next whole records, about `bytes` bytes of the input (more where one
/// record is longer), as one NQCSVTable: exactly the records next() would have handed out one by one, in order.
/// The batch after it is read and parsed ahead, on a helper thread of the reader and the threads of the oneTBB task
/// arena of the first nextBatch call, while the caller works on the one it has; so a file of any size is read on
/// every core in memory bounded by about three batches (the caller's table, the next one's text and table). A
/// regular file opened by path is read for it at offsets, a batch's blocks on those threads at once; a stream, or a
/// path that names a pipe or a device, is read in order. At the end it empties `batch` and returns false. After a
/// batch, getBytesRead() counts the input through its last record and getLine() is the line on which its first record
/// starts (or the comment lines before it, where the dialect has them). next() and nextWide() may follow batches: they
/// go on with the record after the last batch handed out (what was read ahead is not lost).
///
/// Ownership: a reader made from a path owns the open file and closes it on destruction; one made from a stream
/// only borrows it, and the stream must outlive the reader (it is read from its current position on, in blocks,
/// so it is left at an unspecified position). The reader is movable, not copyable.
///
/// Threading: one reader is used by one thread at a time; different readers are independent. Reading ahead for
/// nextBatch uses the input from the reader's helper thread between calls: a borrowed stream must then not be
/// touched by anyone else until the reader is destroyed.
///
/// Errors: a path that holds a NUL byte (which the system would take for its end, opening another file) throws
/// std::invalid_argument naming NQCSVReader before anything is opened. A file that cannot be opened or read, or a
/// stream whose reading fails, throws std::system_error whose message names the path (or "stream"). A file that
/// ends before the size it had when the reader opened it (cut, or rewritten in place, while it was read) throws
/// std::system_error with std::errc::io_error naming the path once every whole record before the cut has been
/// handed out: the record that the cut runs through is never handed out, since its end is not the record's. (A
/// borrowed stream's size is a hint only, as streams that translate text can tell more bytes than they give.) A
/// strict dialect's refusal throws NQCSVError, and so does a field longer than the dialect's maxFieldSize, once the
/// window holds a little more than the limit of it (the rest of the input is not read); a dialect whose separator
/// or comment prefix cannot work throws std::invalid_argument from the constructor. std::bad_alloc when memory
/// runs out. After an exception from next() the reader stays at the record that failed: further calls throw
/// again; a batch's failure (thrown by the nextBatch call that would have handed it out) is thrown by every later
/// nextBatch call, while next() after it hands out the records before the failing one and then throws again.
class TARNNQUTILITY_API NQCSVReader {
public:
  /// Opens the file at `path` and reads its first block; throws std::system_error naming the path on failure, and
  /// std::invalid_argument when the path holds a NUL byte.
  explicit NQCSVReader(const std::string& path, const NQCSVDialect& dialect = {});
  /// Reads from `stream`, which the reader borrows.
  explicit NQCSVReader(std::istream& stream, const NQCSVDialect& dialect = {});
  /// Takes over `other`'s file or stream and position; `other` may then only be assigned to or destroyed.
  NQCSVReader(NQCSVReader&& other) noexcept;
  /// Closes this reader's file (if it owns one) and takes over `other`'s.
  NQCSVReader& operator=(NQCSVReader&& other) noexcept;
  NQCSVReader(const NQCSVReader&) = delete;
  NQCSVReader& operator=(const NQCSVReader&) = delete;
  ~NQCSVReader();

  /// The fields of the next record, valid until the next call; false at the end of the text.
  [[nodiscard]] bool next(std::vector<std::string_view>& fields);
  /// The fields of the next record as wide text; false (and `row` emptied) at the end of the text.
  [[nodiscard]] bool nextWide(NQCSVParser::Row& row);
  /// The next whole records, about `bytes` bytes of the input, as one table; false (and `batch` emptied) at the end.
  [[nodiscard]] bool nextBatch(NQCSVTable& batch, std::size_t bytes);

  /// Reads the next record as the header and keeps it; false (and an empty header) at the end of the text.
  bool readHeader();
  /// The header that readHeader() kept; empty before it.
  const std::vector<std::string>& getHeader() const noexcept;
  /// The number of the first header field whose text equals `name`; none when there is none or no header.
  [[nodiscard]] std::optional<std::size_t> getColumnIndex(std::string_view name) const;

  /// The 1-based line on which the last record handed out starts; 0 before the first.
  std::uint64_t getLine() const noexcept;
  /// The bytes of the input consumed through the last record handed out.
  std::uint64_t getBytesRead() const noexcept;
  /// The size of the input in bytes; 0 when it is not known.
  std::uint64_t getTotalBytes() const noexcept;

private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
