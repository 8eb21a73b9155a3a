#pragma once

/// @file
/// Number import from CSV fields: NQCSVImportHelper.
/// @ingroup text

#include <TarnNqUtility/Export.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVImportHelper: reads a floating-point number from the text of one CSV field.
///
/// `getDouble` works on the text up to its first NUL and reads it as the runtime's wcstod does, under the calling
/// thread's current C locale (plain decimal numbers take a shorter path that gives the same double, bit for bit,
/// in every rounding mode): leading white space is skipped, then decimal digits with the locale's decimal point and an
/// optional exponent, or the infinity, NaN and hexadecimal forms that wcstod accepts. It succeeds, storing the value
/// in `value` and returning true, only when a number was read and nothing follows it. Otherwise, including for the
/// empty text, a text that starts with NUL, trailing white space ("7 ") or trailing text ("1e5x"), it returns false
/// and leaves `value` as it was. The range is not checked: a number too large for a double gives +-HUGE_VAL, one too
/// small the underflow result, and both succeed. A decimal comma ("1,5") fails under a locale whose decimal point
/// is a period.
///
/// `readDouble` and `readInteger` read numbers the same way in every locale, for data files, whose numbers do not
/// change with the reader's language settings:
///  - readDouble: the whole text must be one number as strtod reads it under the "C" locale: an optional sign,
///    decimal digits with `.` as the decimal point (always) and an optional exponent, or the hexadecimal (`0x1Ap3`),
///    infinity (`inf`, `infinity`) and NaN (`nan`, `nan(...)`) forms, any case. No white space before or after, no
///    other character, no NUL. The value is the double strtod gives in the "C" locale, bit for bit, under the
///    current rounding mode; a value too small for a double gives strtod's underflow result (a subnormal or
///    zero) and succeeds, one too large for a double fails.
///  - readDouble with a decimal separator: the same rules, with the separator given (`.` or `,`) as the decimal
///    point in place of `.`: with `,` the text `1234,5` reads as 1234.5, and `1.5` fails (the period is then no
///    decimal point, and no grouping separator is read either: `1.234,5` fails). Spreadsheet programs in
///    decimal-comma countries write numbers so, in files whose field separator is then `;`.
///  - readInteger: the whole text must be an optional `+` or `-` and one or more decimal digits whose value fits a
///    long long. No white space, no other character; out of range fails.
/// Both return false and leave `value` unchanged on failure, including for the empty text. The wide forms read
/// the same texts (each code unit a character; anything outside ASCII fails).
///
/// Ownership: the class has no state; `getDouble` works on its own copy of the text, the read* functions only
/// read theirs.
///
/// Threading: no shared state; any number of threads may call it at once. A change of the process's locale while
/// it runs is the caller's concern.
///
/// Errors: every failure is reported by returning false; getDouble throws nothing of its own (copying the by-value
/// argument happens in the caller and may throw std::bad_alloc there). readDouble may throw std::bad_alloc for a
/// text of more than 128 code units that is not a plain decimal number (it then needs a terminated copy), and its
/// form with a decimal separator throws std::invalid_argument for a separator other than `.` and `,` (a caller's
/// mistake, not a field's); readInteger throws nothing.
class TARNNQUTILITY_API NQCSVImportHelper {
public:
  /// Reads the whole of `text` as one number into `value`; false (with `value` untouched) otherwise.
  static bool getDouble(std::wstring text, double& value);

  /// Reads the whole of `text` as one number, the same in every locale; false (with `value` untouched) otherwise.
  [[nodiscard]] static bool readDouble(std::string_view text, double& value);
  /// The same for wide text.
  [[nodiscard]] static bool readDouble(std::wstring_view text, double& value);
  /// Reads the whole of `text` as one number by readDouble's rules, with `decimalSeparator` (a period or a comma)
  /// as the decimal point; throws std::invalid_argument for any other separator.
  [[nodiscard]] static bool readDouble(std::string_view text, double& value, char decimalSeparator);
  /// The same for wide text.
  [[nodiscard]] static bool readDouble(std::wstring_view text, double& value, wchar_t decimalSeparator);
  /// Reads the whole of `text` as one decimal integer; false (with `value` untouched) otherwise.
  [[nodiscard]] static bool readInteger(std::string_view text, long long& value) noexcept {
    return readIntegerUnits(text.data(), text.data() + text.size(), value);
  }
  /// The same for wide text.
  [[nodiscard]] static bool readInteger(std::wstring_view text, long long& value) noexcept {
    return readIntegerUnits(text.data(), text.data() + text.size(), value);
  }

private:
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static constexpr bool littleEndian = true;
#else
  static constexpr bool littleEndian = false;
#endif

  // Inline, as std::from_chars is: a call into the library would cost as much as reading a short field.
  template <typename Unit>
  static bool readIntegerUnits(const Unit* p, const Unit* const end, long long& value) noexcept {
    if (p == end) {
      return false;
    }
    const bool negative = *p == Unit('-');
    if (*p == Unit('-') || *p == Unit('+')) {
      ++p;
    }
    if (p == end) {
      return false;
    }
    // The magnitude is gathered unsigned; 18 digits cannot overflow 64 bits, the rest are checked against the limit.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    if constexpr (sizeof(Unit) == 1 && littleEndian) {
      // Four bytes at a time: less '0' each, a byte is a digit when neither it nor it plus 0x76 reaches 0x80 (a
      // byte below '0' borrows and wraps to 0xD0 or more, one above '9' reaches 0x80 with the 0x76; what a borrow
      // or carry does to the next byte cannot hide the byte that caused it). Then tens and units pair up, and the
      // pairs make the four-digit value.
      if (end - p <= 18) {
        for (; end - p >= 4; p += 4) {
          std::uint32_t chunk;
          std::memcpy(&chunk, p, 4);
          const std::uint32_t x = chunk - 0x30303030U;
          if (((x | (x + 0x76767676U)) & 0x80808080U) != 0) {
            return false;
          }
          const std::uint32_t pairs = (x * 10 + (x >> 8)) & 0x00FF00FFU;
          magnitude = magnitude * 10000 + ((pairs * 100 + (pairs >> 16)) & 0xFFFFU);
        }
      }
    }
    const Unit* const fast = end - p > 18 ? p + 18 : end;
    for (; p != fast; ++p) {
      const std::uint32_t digit = digitOf(*p);
      if (digit >= 10) {
        return false;
      }
      magnitude = magnitude * 10 + digit;
    }
    for (; p != end; ++p) {
      const std::uint32_t digit = digitOf(*p);
      if (digit >= 10 || magnitude > (limit - digit) / 10) {
        return false;
      }
      magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
  }
  // The value of a decimal digit; 10 or more for any other code unit.
  template <typename Unit>
  static std::uint32_t digitOf(Unit c) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(c)) - static_cast<std::uint32_t>('0');
  }
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
