#pragma once

// Guessing the dialect of a CSV text from a sample of its start. Internal: not installed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::detail {

// How much of a sample is looked at: the first 64 KiB.
constexpr std::size_t sniffLimit = std::size_t{64} << 10;

// What a sample shows.
struct SniffGuess {
  char separator = ',';       // one of , ; tab |
  bool crLf = false;          // CR LF ends its records
  bool byteOrderMark = false; // it starts with the UTF-8 byte-order mark
  bool literalQuotes = false; // a double quote stands inside a field that did not start with one
  bool headerRow = false;     // its first record names the columns
};

// The guess for the first sniffLimit bytes of `sample` (a sample cut there loses its last, partial record); none
// when no separator among , ; tab | gives the records one number of fields (at least two; nine records in ten
// beyond ten records), or when two fit equally well (both every record, or both nine in ten).
std::optional<SniffGuess> sniffSample(std::string_view sample);

} // namespace Tarnwick::Vistrelle::Foundation::detail
