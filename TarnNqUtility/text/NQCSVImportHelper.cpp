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

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint64_t exactPowersOfTenInteger[] = {1ULL,
                                                     10ULL,
                                                     100ULL,
                                                     1000ULL,
                                                     10000ULL,
                                                     100000ULL,
                                                     1000000ULL,
                                                     10000000ULL,
                                                     100000000ULL,
                                                     1000000000ULL,
                                                     10000000000ULL,
                                                     100000000000ULL,
                                                     1000000000000ULL,
                                                     10000000000000ULL,
                                                     100000000000000ULL,
                                                     1000000000000000ULL,
                                                     10000000000000000ULL};

// Bit 7 of each byte of `word` set where that byte is no decimal digit. With each byte's '0' bits flipped, a digit
// is below 10; adding 0x76 sets bit 7 of every other byte (a byte from 0x80 on has it already, and only such a byte
// carries into the next one, which then only follows a byte that is no digit itself).
inline std::uint64_t notDigits(std::uint64_t word) {
  const std::uint64_t flipped = word ^ 0x3030303030303030ULL;
  return (flipped | (flipped + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
}

// The value of the first `n` (at most 8) bytes of `word`, decimal digits, the first the lowest byte.
inline std::uint64_t digitsValue(std::uint64_t word, std::size_t n) {
  if (n == 0) {
    return 0;
  }
  word = (word - 0x3030303030303030ULL) << (8 * (8 - n)); // the digits at the top, zeros before them
  word = word * 10 + (word >> 8);                         // pairs
  return (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// The 16 bytes low, high from byte `at` on (at most 16), zeros past them.
inline std::uint64_t bytesFrom(std::uint64_t low, std::uint64_t high, std::size_t at) {
  if (at == 0) {
    return low;
  }
  if (at < 8) {
    return (low >> (8 * at)) | (high << (64 - 8 * at));
  }
  return at < 16 ? high >> (8 * (at - 8)) : 0;
}

// The value of the `n` (at most 16) decimal digits from byte `at` of low, high on.
inline std::uint64_t runValue(std::uint64_t low, std::uint64_t high, std::size_t at, std::size_t n) {
  if (n <= 8) {
    return digitsValue(bytesFrom(low, high, at), n);
  }
  return digitsValue(bytesFrom(low, high, at), 8) * exactPowersOfTenInteger[n - 8] +
         digitsValue(bytesFrom(low, high, at + 8), n - 8);
}

// The `length` (1 to 16) bytes at p as two little-endian words, zeros past them, read in at most four loads that
// stay inside the text.
inline void loadShort(const char* p, std::size_t length, std::uint64_t& low, std::uint64_t& high) {
  low = 0;
  high = 0;
  if (length >= 8) {
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + length - 8, 8);
    high = length == 8 ? 0 : high >> (8 * (16 - length));
  } else if (length >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + length - 4, 4);
    low = first | (length == 4 ? 0 : static_cast<std::uint64_t>(last >> (8 * (8 - length))) << 32);
  } else {
    for (std::size_t i = 0; i != length; ++i) {
      low |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
  }
}

// readExactDecimal's common case, eight bytes at a time: the at most 16 bytes [p, end) are digits, or digits, the
// point and digits, with no exponent. Returns false, deciding nothing, for anything else; else the number's digits
// as an integer and the count of those after the point.
inline bool readShortDecimal(const char* p, const char* end, char point, std::uint64_t& digits, int& fraction) {
  const auto length = static_cast<std::size_t>(end - p);
  if (length == 0 || length > 16) {
    return false;
  }
  std::uint64_t low;
  std::uint64_t high;
  loadShort(p, length, low, high);
  const std::uint64_t lowOthers = notDigits(low);
  const std::uint64_t highOthers = notDigits(high);
  // The first byte from `from` on that is no digit (the zeros past the text are none), or 16.
  const auto firstOther = [&](std::size_t from) -> std::size_t {
    if (from >= 16) {
      return 16;
    }
    const std::uint64_t lowFrom = from >= 8 ? 0 : lowOthers & (~0ULL << (8 * from));
    if (lowFrom != 0) {
      return static_cast<std::size_t>(__builtin_ctzll(lowFrom)) / 8;
    }
    const std::uint64_t highFrom = from <= 8 ? highOthers : highOthers & (~0ULL << (8 * (from - 8))); // from < 16
    return highFrom != 0 ? 8 + static_cast<std::size_t>(__builtin_ctzll(highFrom)) / 8 : 16;
  };
  const std::size_t whole = firstOther(0);
  if (whole >= length) {
    digits = runValue(low, high, 0, length);
    fraction = 0;
    return true;
  }
  if (p[whole] != point || firstOther(whole + 1) < length || length == 1) {
    return false;
  }
  const std::size_t after = length - whole - 1;
  digits = runValue(low, high, 0, whole) * exactPowersOfTenInteger[after] + runValue(low, high, whole + 1, after);
  fraction = static_cast<int>(after);
  return true;
}
#endif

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
  // The sign goes on first, so that a directed rounding mode rounds the signed value, as the conversion does.
  const auto finish = [&](std::uint64_t mantissa, int exponent) {
    double result = exactDouble(mantissa);
    if (negative) {
      result = -result;
    }
    if (mantissa != 0) {
      result = exponent < 0 ? result / exactPowersOfTen[-exponent] : result * exactPowersOfTen[exponent];
    }
    value = result;
    return true;
  };
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Unit) == 1) {
    std::uint64_t shortDigits = 0;
    int fraction = 0;
    if (!pointFollowsLocale && readShortDecimal(p, end, static_cast<char>(point), shortDigits, fraction)) {
      // At most 16 digits, at most 16 after the point: only the bound of an exact double is left to check.
      return shortDigits <= (std::uint64_t{1} << 53) && finish(shortDigits, -fraction);
    }
  }
#endif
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
  return finish(digits, scale);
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
