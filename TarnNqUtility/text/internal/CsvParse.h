#pragma once

// The per-range wide parse, for code that reads one text in several ranges (each starting at a record start) and
// joins the rows. Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVParser.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Appends the rows of the final range [begin, end) (see scanRecords) to `table`. A strict refusal throws
// NQCSVError placed in the text that starts at `textStart` (after any skipped byte-order mark). `growHeapAhead`
// grows the calling thread's heap in large steps ahead of the fields (for pieces read on many threads at once).
void parseWideRecords(const wchar_t* textStart, const wchar_t* begin, const wchar_t* end, const NQCSVDialect& dialect,
                      NQCSVParser::Table& table, bool growHeapAhead);

} // namespace Tarnwick::Vistrelle::Foundation::detail
