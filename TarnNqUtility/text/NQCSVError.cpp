/*
 * Words the refusal of CSV text and checks a dialect's separator and comment prefix. The
 * exception's constructor has its message composed from describe()'s phrase and the place, then
 * keeps the same values for the getters. The dialect check reports through std::invalid_argument
 * instead.
 */
#include <TarnNqUtility/text/NQCSVError.h>

#include <TarnNqUtility/text/NQCSVDialect.h>

#include <stdexcept>

#include <string>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

std::string message(NQCSVError::Reason reason, std::size_t line, std::size_t column) {
  return "CSV text refused at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         NQCSVError::describe(reason);
}

} // namespace

void NQCSVDialect::validate() const {
  // Where char is signed, byte 0xE9 is -23 and would slip under the 0x7F bound; as unsigned char
  // it is 233 and is refused.
  const auto unit = [](char c) { return static_cast<unsigned char>(c); };
  const auto refuse = [](const char* what) { throw std::invalid_argument(std::string("NQCSVDialect: ") + what); };
  if (unit(separator) > 0x7F || separator == '"' || separator == '\r' || separator == '\n') {
    refuse("the separator must be an ASCII code unit other than the double quote, CR and LF");
  }
  if (unit(commentPrefix) > 0x7F || commentPrefix == '"' || commentPrefix == '\r' || commentPrefix == '\n' ||
      (commentPrefix != 0 && commentPrefix == separator)) {
    refuse("the comment prefix must be 0 or an ASCII code unit other than the double quote, CR, LF and the separator");
  }
}

// The base is initialized before the members, so the message must be built from the parameters.
NQCSVError::NQCSVError(Reason reason_, std::size_t line_, std::size_t column_)
    : std::runtime_error(message(reason_, line_, column_)), reason(reason_), line(line_), column(column_) {}

const char* NQCSVError::describe(Reason reason) noexcept {
  switch (reason) {
  case Reason::QuoteInUnquotedField:
    return "a double quote inside a field that does not start with one";
  case Reason::TextAfterClosingQuote:
    return "text after the closing quote of a field";
  case Reason::UnclosedQuote:
    return "quoting opened here is never closed";
  case Reason::InvalidUtf8:
    return "bytes that are not UTF-8";
  case Reason::FieldTooLong:
    return "a field longer than the dialect allows starts here";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown reason";
}

} // namespace Tarnwick::Vistrelle::Foundation
