// Every dialect: parsing any text either reads it or, when strict, refuses it with a place inside the text (and
// under a field limit, strict or not, refuses a longer field at its place); a strict reading that accepts agrees
// with the lenient one; a table composed under a dialect reads back unchanged under it, strictly too.
#include "FuzzDialect.h"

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
  // The first byte chooses the dialect (FuzzDialect.h: line break and mark, the separator, the quote rule, comment
  // lines, the field limit); each further byte is one code unit (0xFB stands for a byte-order mark).
  const NQCSVDialect lenient = fuzzdetail::dialectFromByte(data[0]);
  NQCSVDialect strict = lenient;
  strict.strict = true;
  std::wstring text;
  for (std::size_t i = 1; i < size; ++i) {
    text.push_back(data[i] == 0xFB ? L'\xFEFF' : static_cast<wchar_t>(data[i]));
  }
  const auto placeInText = [&text](const NQCSVError& e) {
    return e.getLine() >= 1 && e.getColumn() >= 1 && e.getLine() <= text.size() + 1 && e.getColumn() <= text.size();
  };
  NQCSVParser::Table table;
  try {
    table = NQCSVParser::parse(text, lenient);
  } catch (const NQCSVError& e) {
    if (lenient.maxFieldSize == 0 || e.getReason() != NQCSVError::Reason::FieldTooLong || !placeInText(e)) {
      __builtin_trap(); // lenient reading refuses nothing but a field too long
    }
    return 0;
  }
  for (const auto& row : table) {
    if (row.empty()) {
      __builtin_trap();
    }
    for (const auto& field : row) {
      if (lenient.maxFieldSize != 0 && field.size() > lenient.maxFieldSize) {
        __builtin_trap();
      }
    }
  }
  try {
    if (NQCSVParser::parse(text, strict) != table) {
      __builtin_trap(); // accepted, so there was nothing to repair
    }
  } catch (const NQCSVError& e) {
    if (!placeInText(e)) {
      __builtin_trap();
    }
  }
  const std::wstring composed = NQCSVParser::compose(table, lenient);
  if (NQCSVParser::parse(composed, lenient) != table || NQCSVParser::parse(composed, strict) != table) {
    __builtin_trap();
  }
  return 0;
}
