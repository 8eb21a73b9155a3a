#pragma once

/// @file
/// NQCSVError, the refusal of a strict read, with its reason, line and column.
/// @ingroup text

#include <TarnNqUtility/Export.h>

#include <cstddef>
#include <stdexcept>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup text
/// @{

/// NQCSVError: a CSV text refused by a strict reading, or a field longer than the dialect's limit, with the place of
/// the first offending code unit (for a field too long, the place where that field starts).
///
/// The message reads "CSV text refused at line L, column C: <reason>". Lines and columns are 1-based as described
/// at NQCSVDialect (columns in code units of the text: wchar_t for wide text, bytes for UTF-8).
///
/// Ownership: a plain exception value; copies are independent.
///
/// Threading: a value type; concurrent reads are safe.
///
/// Errors: constructing one may throw std::bad_alloc (for its message).
class TARNNQUTILITY_API NQCSVError : public std::runtime_error {
public:
  /// What the strict reading refused.
  enum class Reason {
    QuoteInUnquotedField,  ///< a double quote after text in a field that did not start with one
    TextAfterClosingQuote, ///< text between a closing quote and the next separator or line break
    UnclosedQuote,         ///< quoting still open at the end of the text (the place is the opening quote)
    InvalidUtf8,           ///< bytes that are not UTF-8 (the place is the first byte of the bad sequence)
    FieldTooLong           ///< a field longer than the dialect's maxFieldSize, strict or not (the place is its start)
  };

  /// The refusal for `reason` at 1-based `line` and `column`, with the message built from them.
  NQCSVError(Reason reason, std::size_t line, std::size_t column);

  /// What was refused.
  Reason getReason() const noexcept { return reason; }
  /// The 1-based line of the offending code unit.
  std::size_t getLine() const noexcept { return line; }
  /// The 1-based column of the offending code unit.
  std::size_t getColumn() const noexcept { return column; }

  /// A short English description of `reason`.
  static const char* describe(Reason reason) noexcept;

private:
  Reason reason;
  std::size_t line;
  std::size_t column;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
