#include <TarnNqUtility/text/NQCSVImportHelper.h>

#include <TarnNqUtility/platform/Numbers.h>

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double of digits of at most 2^53, exact in every rounding mode. Converted as a signed number: clang's
// unsigned 64-bit conversion on x86-64 subtracts a bias, which gives -0 for 0 when rounding downward.
double exactDouble(std::uint64_t digits) { return static_cast<double>(static_cast<std::int64_t>(digits)); }

// A plain decimal number in [p, end) such as "-1234.56" or "2.5e3", with `point` as its decimal point, read
// without the runtime's general conversion. It applies only where the result is certain to be the one a correctly
// rounded conversion gives: the digits form an integer of at most 2^53 and the decimal exponent lies within +-22, so
// both operands are exact doubles and the one multiplication or division rounds exactly as a correctly rounded
// conversion does (in any rounding mode). Returns false, deciding nothing, for everything else: white space,
// hexadecimal, infinity and NaN forms, more digits, larger exponents, any other code unit, and, with
// `pointFollowsLocale`, a point under a locale whose decimal point is not a period. One reader for both code unit
// types: getDouble's wide text and readDouble's bytes.
template <typename Unit>
bool readExactDecimal(const Unit* p, const Unit* const end, Unit point, bool pointFollowsLocale, double& value) {
  const auto isDigit = [](Unit c) { return c >= Unit('0') && c <= Unit('9'); };
  // Takes the digit `c` into `digits`; false when more than 19 significant digits would not fit.
  std::uint64_t digits = 0;
  int significant = 0; // digits taken into `digits`, leading zeros not counted
  const auto takeDigit = [&](Unit c) {
    if (digits != 0 || c != Unit('0')) {
      if (++significant > 19) {
        return false;
      }
      digits = digits * 10 + static_cast<std::uint64_t>(c - Unit('0'));
    }
    return true;
  };
  if (p == end) {
    return false;
  }
  const bool negative = *p == Unit('-');
  if (*p == Unit('-') || *p == Unit('+')) {
    ++p;
  }
  int scale = 0; // decimal exponent from the digits after the point
  bool anyDigit = false;
  for (; p != end && isDigit(*p); ++p) {
    anyDigit = true;
    if (!takeDigit(*p)) {
      return false;
    }
  }
  if (p != end && *p == point) {
    if (pointFollowsLocale && !detail::isDecimalPointPeriod()) {
      return false;
    }
    for (++p; p != end && isDigit(*p); ++p) {
      anyDigit = true;
      if (!takeDigit(*p)) {
        return false;
      }
      --scale;
    }
  }
  if (!anyDigit) {
    return false;
  }
  if (p != end && (*p == Unit('e') || *p == Unit('E'))) {
    ++p;
    const bool negativeExponent = p != end && *p == Unit('-');
    if (p != end && (*p == Unit('-') || *p == Unit('+'))) {
      ++p;
    }
    if (p == end || !isDigit(*p)) {
      return false;
    }
    int exponent = 0;
    for (int n = 0; p != end && isDigit(*p); ++p, ++n) {
      if (n == 4) {
        return false;
      }
      exponent = exponent * 10 + static_cast<int>(*p - Unit('0'));
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (p != end || digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) {
    return false;
  }
  // The sign goes on first, so that a directed rounding mode rounds the signed value, as the conversion does.
  double result = exactDouble(digits);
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public signature takes the text by value
bool NQCSVImportHelper::getDouble(std::wstring text, double& value) {
  // The text counts up to its first NUL, which c_str() hands to the conversion as its end.
  const wchar_t* const begin = text.c_str();
  if (*begin == L'\0') {
    return false;
  }
  if (readExactDecimal(begin, begin + std::wcslen(begin), L'.', true, value)) {
    return true;
  }
  wchar_t* stop = nullptr;
  const double converted = std::wcstod(begin, &stop);
  if (stop == begin || *stop != L'\0') {
    return false; // no number, or something after it
  }
  value = converted;
  return true;
}

namespace {

// White space as strtod skips it in the "C" locale.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Everything readExactDecimal leaves: the runtime's conversion in the "C" locale over a terminated copy.
bool readDoubleSlowly(std::string_view text, double& value) {
  char local[130];
  std::string heap;
  const char* terminated;
  if (text.size() < sizeof local) {
    std::memcpy(local, text.data(), text.size());
    local[text.size()] = '\0';
    terminated = local;
  } else {
    heap.assign(text);
    terminated = heap.c_str();
  }
  const char* stop = nullptr;
  bool overflow = false;
  const double converted = detail::readDoubleInCLocale(terminated, &stop, overflow);
  if (stop != terminated + text.size() || overflow) {
    return false; // nothing read, something after the number (an embedded NUL too), or too large
  }
  value = converted;
  return true;
}

// The wide text as ASCII bytes in `out` (which holds `capacity`); false when a code unit is not ASCII or the
// text does not fit.
template <typename Unit>
bool narrow(std::basic_string_view<Unit> text, char* out, std::size_t capacity) {
  if (text.size() > capacity) {
    return false;
  }
  for (std::size_t i = 0; i != text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
    if (unit > 0x7F) {
      return false;
    }
    out[i] = static_cast<char>(unit);
  }
  return true;
}

} // namespace

bool NQCSVImportHelper::readDouble(std::string_view text, double& value) {
  if (text.empty() || isCSpace(text.front())) {
    return false; // the whole text is the number: strtod's skipping of white space is not wanted
  }
  if (readExactDecimal(text.data(), text.data() + text.size(), '.', false, value)) {
    return true;
  }
  // Longer decimals: the standard library's correctly rounded conversion, which rounds to nearest. It reads no
  // leading '+' (strtod does), no hexadecimal form, and reports both overflow and underflow as out of range; all
  // of those, and every other mode of rounding, go to the runtime's conversion. A standard library without
  // std::from_chars for floating point (__cpp_lib_to_chars unset: libc++ 14) leaves them all to the runtime's.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  if (std::fegetround() == FE_TONEAREST) {
    const char* first = text.data();
    const char* const last = first + text.size();
    if (*first == '+') {
      if (++first == last || *first == '-' || *first == '+') {
        return false;
      }
    }
    // Only digits and a point: the NaN forms carry payloads that the runtime's conversion keeps.
    const char lead = *first == '-' && first + 1 != last ? first[1] : *first;
    double converted = 0;
    const std::from_chars_result read = (lead >= '0' && lead <= '9') || lead == '.'
                                            ? std::from_chars(first, last, converted)
                                            : std::from_chars_result{first, std::errc::invalid_argument};
    if (read.ec == std::errc() && read.ptr == last) {
      value = converted;
      return true;
    }
  }
#endif
  return readDoubleSlowly(text, value);
}

namespace {

// Calls read(bytes) with the wide text as ASCII bytes; false when a code unit is not ASCII.
template <typename Read>
bool readNarrowed(std::wstring_view text, Read&& read) {
  char local[128];
  if (narrow(text, local, sizeof local)) {
    return read(std::string_view(local, text.size()));
  }
  for (const wchar_t c : text) {
    if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)) > 0x7F) {
      return false;
    }
  }
  const std::string bytes(text.begin(), text.end()); // long, and all ASCII
  return read(std::string_view(bytes));
}

} // namespace

bool NQCSVImportHelper::readDouble(std::wstring_view text, double& value) {
  return readNarrowed(text, [&value](std::string_view bytes) { return readDouble(bytes, value); });
}

bool NQCSVImportHelper::readDouble(std::string_view text, double& value, char decimalSeparator) {
  if (decimalSeparator == '.') {
    return readDouble(text, value);
  }
  if (decimalSeparator != ',') {
    throw std::invalid_argument("NQCSVImportHelper::readDouble: the decimal separator must be '.' or ','");
  }
  if (text.empty() || isCSpace(text.front())) {
    return false;
  }
  if (readExactDecimal(text.data(), text.data() + text.size(), ',', false, value)) {
    return true;
  }
  // Everything else by readDouble's own rules, with the comma where they have the period; a period is no decimal
  // point here, and no grouping either.
  if (text.find('.') != std::string_view::npos) {
    return false;
  }
  char local[128];
  std::string heap;
  char* copy = local;
  if (text.size() > sizeof local) {
    heap.assign(text);
    copy = heap.data();
  } else {
    std::memcpy(local, text.data(), text.size());
  }
  std::replace(copy, copy + text.size(), ',', '.');
  return readDouble(std::string_view(copy, text.size()), value);
}

bool NQCSVImportHelper::readDouble(std::wstring_view text, double& value, wchar_t decimalSeparator) {
  if (decimalSeparator != L'.' && decimalSeparator != L',') {
    throw std::invalid_argument("NQCSVImportHelper::readDouble: the decimal separator must be '.' or ','");
  }
  const char separator = static_cast<char>(decimalSeparator);
  return readNarrowed(text, [&](std::string_view bytes) { return readDouble(bytes, value, separator); });
}

} // namespace Tarnwick::Vistrelle::Foundation
