#pragma once

/// @file
/// Number import from CSV fields: NQCSVImportHelper.
/// @ingroup text

#include <TarnNqUtility/Export.h>

#include <string>
#include <string_view>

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
/// text of more than 128 code units that is not a plain decimal number (it then needs a terminated copy);
/// readInteger throws nothing.
class TARNNQUTILITY_API NQCSVImportHelper {
public:
  /// Reads the whole of `text` as one number into `value`; false (with `value` untouched) otherwise.
  static bool getDouble(std::wstring text, double& value);

  /// Reads the whole of `text` as one number, the same in every locale; false (with `value` untouched) otherwise.
  static bool readDouble(std::string_view text, double& value);
  /// The same for wide text.
  static bool readDouble(std::wstring_view text, double& value);
  /// Reads the whole of `text` as one decimal integer; false (with `value` untouched) otherwise.
  static bool readInteger(std::string_view text, long long& value) noexcept;
  /// The same for wide text.
  static bool readInteger(std::wstring_view text, long long& value) noexcept;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
