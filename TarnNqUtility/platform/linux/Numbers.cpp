// Linux: numbers in the "C" locale (glibc's strtod_l) and the locale's decimal point.
#include <TarnNqUtility/platform/Numbers.h>

#include <cstdlib>

#include <langinfo.h>
#include <locale.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

bool isDecimalPointPeriod() noexcept {
  // nl_langinfo follows the thread's locale (uselocale) and the global one, and is safe to call from any thread.
  const char* point = ::nl_langinfo(RADIXCHAR);
  return point != nullptr && point[0] == '.' && point[1] == '\0';
}

double strtodInCLocale(const char* text, char** end) noexcept {
  // One "C" locale object for the process, made on first use and never freed (a thread may be reading with it).
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (cLocale == static_cast<locale_t>(nullptr)) {
    *end = const_cast<char*>(text); // no memory for the locale object: nothing can be read the "C" way
    return 0;
  }
  return ::strtod_l(text, end, cLocale);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
