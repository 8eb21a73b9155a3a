// readDouble gives what strtod gives in the "C" locale, bit for bit, whenever the whole text is one number without
// white space in front and not too large; readInteger gives what std::from_chars gives for a whole-text integer
// (with an optional '+' in front, which from_chars does not read).
#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The harness runs in the "C" locale, so strtod is the reference.
  double expected = 0;
  bool expectedRead = false;
  if (!text.empty() && !(text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) {
    errno = 0;
    char* stop = nullptr;
    expected = std::strtod(text.c_str(), &stop);
    expectedRead = stop == text.c_str() + text.size() && !(errno == ERANGE && std::isinf(expected));
  }
  double actual = 0;
  const bool actualRead = NQCSVImportHelper::readDouble(text, actual);
  if (actualRead != expectedRead || (actualRead && std::memcmp(&actual, &expected, sizeof actual) != 0)) {
    __builtin_trap();
  }
  if (actualRead != NQCSVImportHelper::readDouble(std::wstring(text.begin(), text.end()), actual) &&
      text.find_first_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F") == std::string::npos) {
    __builtin_trap();
  }

  const bool plus = !text.empty() && text[0] == '+' && (text.size() < 2 || text[1] != '-');
  long long integer = 0;
  const char* first = text.data() + (plus ? 1 : 0);
  const std::from_chars_result r = std::from_chars(first, text.data() + text.size(), integer);
  const bool integerExpected = r.ec == std::errc() && r.ptr == text.data() + text.size() && first != r.ptr;
  long long got = 0;
  if (NQCSVImportHelper::readInteger(text, got) != integerExpected || (integerExpected && got != integer)) {
    __builtin_trap();
  }
  return 0;
}
