#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <cwchar>

namespace Tarnwick::Vistrelle::Foundation {

bool NQCSVImportHelper::getDouble(std::wstring text, double &value) {
  // The text counts up to its first NUL, which c_str() hands to the conversion as its end.
  const wchar_t *const begin = text.c_str();
  if (*begin == L'\0') {
    return false;
  }
  wchar_t *stop = nullptr;
  const double converted = std::wcstod(begin, &stop);
  if (stop == begin || *stop != L'\0') {
    return false; // no number, or something after it
  }
  value = converted;
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation
