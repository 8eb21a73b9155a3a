// Number import and version comparison never crash or throw, whatever the text, and number import gives what
// wcstod gives.
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The bytes up to the first '|' are the candidate version, the rest the current one; the whole input is also
  // read as a number. Each byte is one code unit.
  std::wstring whole;
  std::wstring candidate;
  std::wstring current;
  bool second = false;
  for (std::size_t i = 0; i < size; ++i) {
    const auto unit = static_cast<wchar_t>(data[i]);
    whole.push_back(unit);
    if (!second && data[i] == '|') {
      second = true;
    } else {
      (second ? current : candidate).push_back(unit);
    }
  }
  // The reference: wcstod alone over the text up to its first NUL, accepted only when it reads all of it.
  const wchar_t *const begin = whole.c_str();
  wchar_t *stop = nullptr;
  const double reference = std::wcstod(begin, &stop);
  const bool referenceRead = *begin != L'\0' && stop != begin && *stop == L'\0';
  const double before = 0.5;
  double value = before;
  const bool read = NQCSVImportHelper::getDouble(whole, value);
  if (read != referenceRead) {
    __builtin_trap();
  }
  if (read ? std::memcmp(&value, &reference, sizeof value) != 0 : std::memcmp(&value, &before, sizeof value) != 0) {
    __builtin_trap(); // the value wcstod gives, bit for bit; a failure leaves the value as it was
  }
  const NQVersionComparer comparer(candidate, current);
  const int result = comparer.getComparison();
  if (result < MajorUpdate || result > InvalidVersion || comparer.isUpdate() != (result <= PatchUpdate)) {
    __builtin_trap();
  }
  return 0;
}
