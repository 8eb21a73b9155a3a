// Number import and version comparison never crash or throw, whatever the text.
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <cstddef>
#include <cstdint>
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
  const double before = 0.5;
  double value = before;
  if (!NQCSVImportHelper::getDouble(whole, value) && !(value == before)) {
    __builtin_trap(); // a failure leaves the value as it was
  }
  const NQVersionComparer comparer(candidate, current);
  const int result = comparer.getComparison();
  if (result < MajorUpdate || result > InvalidVersion || comparer.isUpdate() != (result <= PatchUpdate)) {
    __builtin_trap();
  }
  return 0;
}
