// The parallel parse and compose read every text as the serial ones do. The size from which they run in parallel
// is forced down to a few code units (the internal testing seam), and they run inside a task arena of several
// threads, so that inputs of any length are cut into pieces, read piece by piece and joined, on any machine.
// Both forms are compared with their serial reading under every dialect the first bytes can pick: the wide parse
// (NQCSVParser, over the text's decoding) and the compact table (NQCSVTable, over the UTF-8 bytes): the same rows,
// or the same refusal (reason, line and column), and the same composed text.
//
// Input: byte 0 picks the dialect (FuzzDialect.h: line break, mark, separator, quote rule, comment lines, field
// limit), byte 1 the threshold (its low five bits plus one, in code units), strict reading (bit 5) and the arena's
// thread count (its top two bits plus two); the rest is the text.
#include "FuzzDialect.h"

#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>
#include <tests/support/ParallelFrom.h>

#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

using csvtest::ParallelFrom;

// What one reading gave: the rows as wide strings and the composed text, or the refusal.
template <typename Text>
struct Reading {
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;
  NQCSVParser::Table rows;
  Text composed;

  bool operator==(const Reading& other) const {
    if (refused || other.refused) {
      return refused == other.refused && reason == other.reason && line == other.line && column == other.column;
    }
    return rows == other.rows && composed == other.composed;
  }
};

template <typename Text>
void refuse(Reading<Text>& reading, const NQCSVError& error) {
  reading.refused = true;
  reading.reason = error.getReason();
  reading.line = error.getLine();
  reading.column = error.getColumn();
}

Reading<std::wstring> readWide(const std::wstring& text, const NQCSVDialect& dialect) {
  Reading<std::wstring> reading;
  try {
    reading.rows = NQCSVParser::parse(text, dialect);
    reading.composed = NQCSVParser::compose(reading.rows, dialect);
  } catch (const NQCSVError& error) {
    refuse(reading, error);
  }
  return reading;
}

Reading<std::string> readCompact(std::string_view text, const NQCSVDialect& dialect) {
  Reading<std::string> reading;
  try {
    const NQCSVTable table = NQCSVTable::parse(text, dialect);
    reading.rows = table.toWide();
    reading.composed = NQCSVTable::compose(table, dialect);
  } catch (const NQCSVError& error) {
    refuse(reading, error);
  }
  return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  NQCSVDialect dialect = fuzzdetail::dialectFromByte(data[0]);
  dialect.strict = (data[1] & 0x20) != 0;
  const std::size_t threshold = (data[1] & 0x1F) + 1;
  const int threads = (data[1] >> 6) + 2;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::wstring wide;
  detail::appendUtf8Decoded(wide, text.data(), text.data() + text.size());

  Reading<std::wstring> serialWide;
  Reading<std::string> serialCompact;
  {
    const ParallelFrom serial(ParallelFrom::never);
    serialWide = readWide(wide, dialect);
    serialCompact = readCompact(text, dialect);
  }
  Reading<std::wstring> parallelWide;
  Reading<std::string> parallelCompact;
  {
    const ParallelFrom parallel(threshold);
    tbb::task_arena arena(threads);
    arena.execute([&] {
      parallelWide = readWide(wide, dialect);
      parallelCompact = readCompact(text, dialect);
    });
  }
  if (!(parallelWide == serialWide) || !(parallelCompact == serialCompact)) {
    __builtin_trap();
  }
  return 0;
}
