// The compact UTF-8 table reads every text as the wide parse reads its decoding, under every dialect: the same
// rows (invalid bytes as U+FFFD), the same strict refusals (lines alike; for UTF-8 text also the reason), and a
// composed table reads back unchanged.
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const NQCSVDialect dialect{(data[0] & 1) != 0 ? NQCSVDialect::LineBreak::CrLfAsOne
                                                : NQCSVDialect::LineBreak::EachCrAndLf,
                             (data[0] & 2) != 0, (data[0] & 4) != 0};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool valid = detail::findInvalidUtf8(text.data(), text.data() + text.size()) == text.data() + text.size();
  std::wstring wide;
  detail::appendUtf8Decoded(wide, text.data(), text.data() + text.size());

  bool wideRefused = false;
  NQCSVParser::Table expected;
  std::size_t line = 0;
  try {
    expected = NQCSVParser::parse(wide, dialect);
  } catch (const NQCSVError& e) {
    wideRefused = true;
    line = e.getLine();
  }
  try {
    const NQCSVTable table = NQCSVTable::parse(text, dialect);
    if (wideRefused || (dialect.strict && !valid) || table.toWide() != expected) {
      __builtin_trap();
    }
    NQCSVDialect lenient = dialect;
    lenient.strict = false;
    const NQCSVTable back = NQCSVTable::parse(NQCSVTable::compose(table, dialect), lenient);
    if (back.getRowCount() != table.getRowCount()) {
      __builtin_trap();
    }
    for (std::size_t r = 0; r != table.getRowCount(); ++r) {
      if (back.getFieldCount(r) != table.getFieldCount(r)) {
        __builtin_trap();
      }
      for (std::size_t f = 0; f != table.getFieldCount(r); ++f) {
        if (back.getField(r, f) != table.getField(r, f)) {
          __builtin_trap();
        }
      }
    }
  } catch (const NQCSVError& e) {
    if (!dialect.strict || (valid && (!wideRefused || e.getLine() != line))) {
      __builtin_trap();
    }
  }
  return 0;
}
