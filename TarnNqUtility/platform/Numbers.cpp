// The part of the number reading that every OS shares: errno kept and the overflow told apart.
#include <TarnNqUtility/platform/Numbers.h>

#include <cerrno>
#include <cmath>

namespace Tarnwick::Vistrelle::Foundation::detail {

double readDoubleInCLocale(const char* text, const char** stop, bool& overflow) noexcept {
  const int savedErrno = errno;
  errno = 0;
  char* end = nullptr;
  const double value = strtodInCLocale(text, &end);
  // ERANGE also reports an underflow (a tiny value rounded towards 0), which is not an overflow.
  overflow = errno == ERANGE && std::isinf(value);
  errno = savedErrno;
  *stop = end;
  return value;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
