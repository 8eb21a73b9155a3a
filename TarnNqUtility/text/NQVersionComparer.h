#pragma once

/// @file
/// Version comparison: NQVersionComparer and the VersionComparison it answers with.
/// @ingroup text

#include <TarnNqUtility/Export.h>

#include <string>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// How a candidate version relates to a current one (always the first relative to the second).
enum VersionComparison : int {
  MajorUpdate = 0,   ///< the candidate is newer; the first difference is in component 0
  MinorUpdate = 1,   ///< the candidate is newer; the first difference is in component 1
  PatchUpdate = 2,   ///< the candidate is newer; the first difference is in component 2 or later
  SameVersion = 3,   ///< same number of components, all equal
  OlderVersion = 4,  ///< the candidate is older
  InvalidVersion = 5 ///< a component that had to be read is not a valid number
};

/// The name of `comparison` as written above ("MajorUpdate", "SameVersion", ...), for logs; an empty view for a
/// value that is none of the enumerators. The text is static: the view stays valid for the life of the process.
/// Threading: may be called from any thread. Errors: none.
TARNNQUTILITY_API std::string_view toString(VersionComparison comparison) noexcept;

/// NQVersionComparer: compares two dotted version strings once, in the constructor, and answers questions about
/// the result.
///
/// Each string is taken up to its first NUL and split at every "." into pieces (an empty string gives no piece, a
/// leading, trailing or doubled dot gives an empty piece). Pieces are compared pairwise from the left as 32-bit
/// signed numbers read as std::stoi reads them: leading white space skipped, an optional sign, decimal digits,
/// anything after the digits ignored ("3rc1" reads as 3, "01" as 1). The first pair that differs decides: a larger
/// candidate component 0, 1, or 2 and later gives MajorUpdate, MinorUpdate or PatchUpdate, a smaller one
/// OlderVersion. When every pair is equal, more candidate pieces give MajorUpdate, MinorUpdate or PatchUpdate by
/// the current version's piece count (0, 1, 2 or more), fewer give OlderVersion (so 1.2 against 1.2.0 is older),
/// and as many give SameVersion. Pieces beyond the shorter list are counted, never read.
///
/// A piece that has to be read and holds no digit (an empty piece included) or lies outside the 32-bit range gives
/// InvalidVersion; pieces after the first difference are not read, so "1.a" against "2.0" is OlderVersion.
///
/// Ownership: a value holding only the result; it keeps neither string. Copyable and assignable.
///
/// Threading: a plain value; concurrent const calls are safe.
///
/// Errors: an unreadable component is the InvalidVersion result, not an exception. The constructor throws only
/// std::bad_alloc (or the standard length error) when memory runs out while splitting.
class TARNNQUTILITY_API NQVersionComparer {
public:
  /// Compares `candidateVersion` with `currentVersion` and keeps the result.
  NQVersionComparer(const std::wstring& candidateVersion, const std::wstring& currentVersion);

  /// The result of the comparison.
  VersionComparison getComparison() const { return comparison; }
  /// True for MajorUpdate, MinorUpdate and PatchUpdate: the candidate is newer than the current version.
  bool isUpdate() const { return comparison == MajorUpdate || comparison == MinorUpdate || comparison == PatchUpdate; }

private:
  VersionComparison comparison;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
