// Windows: numbers in the "C" locale (MinGW-w64's strtod, read from a copy where the locale's point differs) and
// the locale's decimal point.
#include <TarnNqUtility/platform/Numbers.h>

#include <clocale>
#include <cstdlib>

#include <locale.h>

// MinGW-w64's own C99 strtod (libmingwex), which stdlib.h declares only for its inline strtod.
extern "C" double __cdecl __mingw_strtod(const char* __restrict__, char** __restrict__);

namespace Tarnwick::Vistrelle::Foundation::detail {

bool isDecimalPointPeriod() noexcept {
  // The C runtime's localeconv answers for the calling thread's locale (per-thread locales included).
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
  return point != nullptr && point[0] == '.' && point[1] == '\0';
}

namespace {

// The characters a number in the "C" locale's strtod grammar can hold (after the leading white space): digits,
// letters (hexadecimal digits, exponents, "inf", "nan" and a NaN's payload), signs, the point, parentheses and '_'.
bool mayBeInNumber(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '(' || c == ')' || c == '_';
}

bool isLetterOrDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// MinGW-w64's strtod, with C's reading of a NaN's payload: "nan(" followed by digits, letters and '_' up to ')'.
// MinGW-w64 takes any characters up to the ')' there ("nan(1.2)" whole); C reads "nan" alone then, and stops at
// the '('.
double mingwStrtod(const char* text, char** end) noexcept {
  const double value = ::__mingw_strtod(text, end);
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    ++p;
  }
  if (*p == '+' || *p == '-') {
    ++p;
  }
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (lower(p[0]) == 'n' && lower(p[1]) == 'a' && lower(p[2]) == 'n' && p[3] == '(') {
    const char* q = p + 4;
    while (isLetterOrDigit(*q) || *q == '_') {
      ++q;
    }
    if (*q != ')' && *end > p + 3) {
      *end = const_cast<char*>(p + 3);
    }
  }
  return value;
}

} // namespace

double strtodInCLocale(const char* text, char** end) noexcept {
  // MinGW-w64's strtod (C99: decimal, hexadecimal, infinity, NaN; correctly rounded) reads with the decimal point
  // of the calling thread's locale.
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
  if (point == nullptr || (point[0] == '.' && point[1] == '\0')) {
    return mingwStrtod(text, end);
  }
  // Another decimal point: the number is read from a copy in which the two points trade places, so that the
  // locale's reading of the copy is the "C" reading of the text (same length, so `end` maps back one to one).
  // The copy ends at the first character no number holds; a longer candidate than the buffer, or a point of more
  // than one byte, is read by the C runtime's own "C" locale instead (decimal numbers only).
  char copy[512];
  std::size_t length = 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    copy[length++] = *p++;
    if (length == sizeof copy) {
      break;
    }
  }
  bool fits = point[0] != '\0' && point[1] == '\0' && length < sizeof copy;
  for (; fits && mayBeInNumber(*p); ++p) {
    if (length + 1 == sizeof copy) {
      fits = false;
      break;
    }
    copy[length++] = *p == '.' ? point[0] : *p == point[0] ? '\x01' : *p;
  }
  if (fits) {
    copy[length] = '\0';
    char* copyEnd = copy;
    const double value = mingwStrtod(copy, &copyEnd);
    *end = const_cast<char*>(text) + (copyEnd - copy);
    return value;
  }
  static const _locale_t cLocale = ::_create_locale(LC_ALL, "C");
  if (cLocale == nullptr) {
    *end = const_cast<char*>(text); // no memory for the locale object: nothing can be read the "C" way
    return 0;
  }
  return ::_strtod_l(text, end, cLocale);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
