#pragma once

#include <TarnNqUtility/Export.h>

#include <string>

namespace Tarnwick::Vistrelle::Foundation {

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
/// Ownership: the class has no state; `getDouble` works on its own copy of the text.
///
/// Threading: no shared state; any number of threads may call it at once. A change of the process's locale while
/// it runs is the caller's concern.
///
/// Errors: every failure is reported by returning false; it throws nothing of its own (copying the by-value
/// argument happens in the caller and may throw std::bad_alloc there).
class TARNNQUTILITY_API NQCSVImportHelper {
public:
  /// Reads the whole of `text` as one number into `value`; false (with `value` untouched) otherwise.
  static bool getDouble(std::wstring text, double& value);
};

} // namespace Tarnwick::Vistrelle::Foundation
