// NQString's UTF-8 pair: fromUtf8 accepts exactly the well-formed UTF-8 that the CSV readers' check accepts and
// decodes it as their decoder does; toUtf8 gives the bytes back; on wide text toUtf8 refuses exactly what the
// disk query's encoder refuses, and writes the same bytes otherwise.
#include <TarnNqCommon/NQString.h>
#include <TarnNqUtility/platform/WideToUtf8.h>
#include <TarnNqUtility/text/internal/Utf8.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = detail::findInvalidUtf8(bytes.data(), bytes.data() + bytes.size()) == bytes.data() + size;
  try {
    const NQString text = NQString::fromUtf8(bytes);
    std::wstring decoded;
    detail::appendUtf8Decoded(decoded, bytes.data(), bytes.data() + size);
    if (!valid || decoded != std::wstring(text.getWString(), text.getLength()) || text.toUtf8() != bytes) {
      __builtin_trap();
    }
  } catch (const std::range_error&) {
    if (valid) {
      __builtin_trap();
    }
  }
  // The same bytes as wide code units, two bytes each (so surrogates and values above U+FFFF come up), without NUL.
  std::wstring wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8)) * ((data[i] & 1) != 0 ? 17U : 1U);
    if (unit != 0) {
      wide.push_back(static_cast<wchar_t>(unit));
    }
  }
  std::vector<char> out(wide.size() * 4 + 1);
  const bool encodable = detail::wideToUtf8(wide.c_str(), out.data(), out.size());
  try {
    const std::string encoded = NQString(wide).toUtf8();
    if (!encodable || encoded != std::string(out.data())) {
      __builtin_trap();
    }
  } catch (const std::range_error&) {
    if (encodable) {
      __builtin_trap();
    }
  }
  return 0;
}
