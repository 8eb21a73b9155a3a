/*
 * Turns a refusal's reason and place into the exception's text once, at construction, and keeps
 * the three values beside it.
 */
#include <TarnNqUtility/text/NQCSVError.h>

#include <string>

namespace Tarnwick::Vistrelle::Foundation {

namespace {

std::string message(NQCSVError::Reason reason, std::size_t line, std::size_t column) {
  return "CSV text refused at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         NQCSVError::describe(reason);
}

} // namespace

// The base is initialised before the members, so the message must come from the parameters, not
// from the still unset fields.
NQCSVError::NQCSVError(Reason reason_, std::size_t line_, std::size_t column_)
    : std::runtime_error(message(reason_, line_, column_)), reason(reason_), line(line_), column(column_) {}

// Returns string literals, so the pointer stays valid for good and nothing is allocated.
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
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown reason";
}

} // namespace Tarnwick::Vistrelle::Foundation
