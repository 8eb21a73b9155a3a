#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <TarnNqUtility/platform/Platform.h>

#include <cstdint>
#include <cwchar>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common field, a plain decimal number such as "-1234.56" or "2.5e3", read without the runtime's general
// conversion. It applies only where the result is certain to be the one wcstod gives: the digits form an integer
// of at most 2^53 and the decimal exponent lies within +-22, so both operands are exact doubles and the one
// multiplication or division rounds exactly as a correctly rounded conversion does (in any rounding mode). Returns
// false, deciding nothing, for everything else: white space, hexadecimal, infinity and NaN forms, more digits,
// larger exponents, a period under a locale whose decimal point is not a period, any other code unit.
bool readPlainDecimal(const wchar_t *p, double &value) {
  const bool negative = *p == L'-';
  if (*p == L'-' || *p == L'+') {
    ++p;
  }
  std::uint64_t digits = 0;
  int significant = 0; // digits taken into `digits`, leading zeros not counted
  int scale = 0;       // decimal exponent from the digits after the point
  bool anyDigit = false;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    anyDigit = true;
    if (digits != 0 || *p != L'0') {
      if (++significant > 19) {
        return false;
      }
      digits = digits * 10 + static_cast<std::uint64_t>(*p - L'0');
    }
  }
  if (*p == L'.') {
    if (!platform::isDecimalPointPeriod()) {
      return false;
    }
    for (++p; *p >= L'0' && *p <= L'9'; ++p) {
      anyDigit = true;
      if (digits != 0 || *p != L'0') {
        if (++significant > 19) {
          return false;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(*p - L'0');
      }
      --scale;
    }
  }
  if (!anyDigit) {
    return false;
  }
  if (*p == L'e' || *p == L'E') {
    ++p;
    const bool negativeExponent = *p == L'-';
    if (*p == L'-' || *p == L'+') {
      ++p;
    }
    if (!(*p >= L'0' && *p <= L'9')) {
      return false;
    }
    int exponent = 0;
    for (int n = 0; *p >= L'0' && *p <= L'9'; ++p, ++n) {
      if (n == 4) {
        return false;
      }
      exponent = exponent * 10 + (*p - L'0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (*p != L'\0' || digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) {
    return false;
  }
  // The sign goes on first, so that a directed rounding mode rounds the signed value, as the conversion does.
  double result = static_cast<double>(digits);
  if (negative) {
    result = -result;
  }
  if (digits != 0) {
    result = scale < 0 ? result / exactPowersOfTen[-scale] : result * exactPowersOfTen[scale];
  }
  value = result;
  return true;
}

} // namespace

bool NQCSVImportHelper::getDouble(std::wstring text, double &value) {
  // The text counts up to its first NUL, which c_str() hands to the conversion as its end.
  const wchar_t *const begin = text.c_str();
  if (*begin == L'\0') {
    return false;
  }
  if (readPlainDecimal(begin, value)) {
    return true;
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
