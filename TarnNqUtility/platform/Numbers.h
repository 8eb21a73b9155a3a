#pragma once

// Reading numbers the "C" locale's way whatever the locale. readDoubleInCLocale is written once
// (platform/Numbers.cpp) over strtodInCLocale, which each OS implements (platform/<os>/Numbers.cpp, chosen by the
// build). Internal: not installed, not exported.

namespace Tarnwick::Vistrelle::Foundation::detail {

// Whether the decimal point of the calling thread's current C locale (the one wcstod reads numbers under) is a
// single '.'.
bool isDecimalPointPeriod() noexcept;

// Reads a floating-point number from the NUL-terminated `text` exactly as strtod does under the "C" locale,
// whatever the process's or thread's locale: skips leading white space, reads the longest number it can (decimal
// with '.', hexadecimal, infinity, NaN), stores in `stop` where it stopped (`text` when nothing was read) and in
// `overflow` whether the value was too large for a double (the result is then +-HUGE_VAL). Leaves errno as it
// was. Allocates nothing after its first call; when that first call finds no memory for the locale object it
// reads nothing, ever.
double readDoubleInCLocale(const char* text, const char** stop, bool& overflow) noexcept;

// The OS's part of readDoubleInCLocale, for it alone: strtod under the "C" locale, errno set as strtod sets it;
// `*end` is `text` when nothing could be read.
double strtodInCLocale(const char* text, char** end) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
