#pragma once

// The dialect a fuzz target reads its input under, chosen by one byte: bit 0 the line break (set: CR LF as one),
// bit 1 the byte-order mark skipped, bits 2-3 the separator (, ; tab |), bit 4 the quote rule (set: Literal),
// bit 5 comment lines starting with '#', bits 6-7 the field limit (none, 1, 4, 64 code units). Lenient; a target
// that reads strictly too sets `strict` itself.

#include <TarnNqUtility/text/NQCSVDialect.h>

#include <cstddef>
#include <cstdint>

namespace fuzzdetail {

inline Tarnwick::Vistrelle::Foundation::NQCSVDialect dialectFromByte(std::uint8_t choice) {
  using Tarnwick::Vistrelle::Foundation::NQCSVDialect;
  NQCSVDialect dialect{(choice & 1) != 0 ? NQCSVDialect::LineBreak::CrLfAsOne : NQCSVDialect::LineBreak::EachCrAndLf,
                       (choice & 2) != 0, false};
  dialect.separator = ",;\t|"[(choice >> 2) & 3];
  dialect.quoteInField =
      (choice & 16) != 0 ? NQCSVDialect::QuoteInField::Literal : NQCSVDialect::QuoteInField::OpensQuoting;
  dialect.commentPrefix = (choice & 32) != 0 ? '#' : '\0';
  const std::size_t limits[] = {0, 1, 4, 64};
  dialect.maxFieldSize = limits[choice >> 6];
  return dialect;
}

} // namespace fuzzdetail
