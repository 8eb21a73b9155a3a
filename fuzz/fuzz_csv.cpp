// Parsing any text never fails, and a parsed table survives composing and parsing again unchanged.
#include <TarnNqUtility/text/NQCSVParser.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// One code unit per input byte, so the format's four code units come up often. The top bytes stand for code
// units outside ASCII that parsers tend to trip on: a byte-order mark, surrogates, the largest code point, and a
// value with the sign bit set.
wchar_t unitFor(std::uint8_t byte) {
  switch (byte) {
  case 0xFB:
    return L'\xFEFF';
  case 0xFC:
    return static_cast<wchar_t>(0xD800);
  case 0xFD:
    return static_cast<wchar_t>(0xDFFF);
  case 0xFE:
    return static_cast<wchar_t>(0x10FFFF);
  case 0xFF:
    return static_cast<wchar_t>(-1);
  default:
    return static_cast<wchar_t>(byte);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::wstring text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(unitFor(data[i]));
  }
  const NQCSVParser::Table table = NQCSVParser::parse(text);
  for (const auto &row : table) {
    if (row.empty()) {
      __builtin_trap(); // parsing never returns a row without fields
    }
  }
  if (NQCSVParser::parse(NQCSVParser::compose(table)) != table) {
    __builtin_trap();
  }
  return 0;
}
