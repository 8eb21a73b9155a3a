// Every dialect: parsing any text either reads it or, when strict, refuses it with a place inside the text; a
// strict reading that accepts agrees with the lenient one; a table composed under a dialect reads back unchanged
// under it, strictly too.
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVParser.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte chooses the dialect; each further byte is one code unit (0xFB stands for a byte-order mark).
  const NQCSVDialect lenient{(data[0] & 1) != 0 ? NQCSVDialect::LineBreak::CrLfAsOne
                                                : NQCSVDialect::LineBreak::EachCrAndLf,
                             (data[0] & 2) != 0, false};
  NQCSVDialect strict = lenient;
  strict.strict = true;
  std::wstring text;
  for (std::size_t i = 1; i < size; ++i) {
    text.push_back(data[i] == 0xFB ? L'\xFEFF' : static_cast<wchar_t>(data[i]));
  }
  const NQCSVParser::Table table = NQCSVParser::parse(text, lenient);
  for (const auto& row : table) {
    if (row.empty()) {
      __builtin_trap();
    }
  }
  try {
    if (NQCSVParser::parse(text, strict) != table) {
      __builtin_trap(); // accepted, so there was nothing to repair
    }
  } catch (const NQCSVError& e) {
    if (e.getLine() < 1 || e.getColumn() < 1 || e.getLine() > text.size() + 1 || e.getColumn() > text.size()) {
      __builtin_trap();
    }
  }
  const std::wstring composed = NQCSVParser::compose(table, lenient);
  if (NQCSVParser::parse(composed, lenient) != table || NQCSVParser::parse(composed, strict) != table) {
    __builtin_trap();
  }
  return 0;
}
