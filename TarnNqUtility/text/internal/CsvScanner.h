#pragma once

// The one reading of the CSV format, for wide text and for UTF-8 bytes alike: a scanner that walks records and
// hands their field text to a sink, under a dialect. NQCSVParser, NQCSVTable and NQCSVReader are sinks of it.
// Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tarnwick::Vistrelle::Foundation::detail {

// The separator (a comma unless the dialect says otherwise), LF, CR and double quote: the only code units with a
// meaning in the format, besides a comment line's first one.
constexpr std::uint64_t lineAndQuoteMask = (1ULL << '\n') | (1ULL << '\r') | (1ULL << '"');

// The dialect's separator as a code unit of CharT (an ASCII code unit in every width).
template <class CharT>
inline CharT separatorOf(const NQCSVDialect& dialect) {
  return static_cast<CharT>(static_cast<unsigned char>(dialect.separator));
}

template <class CharT>
inline bool isSpecial(CharT c, CharT separator) {
  // Judge the code unit, not the sign (char and a 32-bit wchar_t are signed here).
  using Unsigned = std::make_unsigned_t<CharT>;
  const auto unit = static_cast<std::uint32_t>(static_cast<Unsigned>(c));
  return c == separator || (unit <= static_cast<std::uint32_t>('"') && ((lineAndQuoteMask >> unit) & 1U) != 0);
}

#if defined(__SSE2__)
// Bit i set when the i-th of the 16 code units at `p` (of 8, 16 or 32 bits) is special.
template <class CharT>
inline unsigned specialSixteen(const CharT* p, CharT separator) {
  static_assert(sizeof(CharT) == 1 || sizeof(CharT) == 2 || sizeof(CharT) == 4, "code units of 8, 16 or 32 bits");
  const int sep = static_cast<int>(static_cast<unsigned char>(separator)); // ASCII: the same value in every width
  const auto hits = [p, sep](int k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
    const auto is = [&block](int unit) {
      if constexpr (sizeof(CharT) == 1) {
        return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(unit)));
      } else if constexpr (sizeof(CharT) == 2) {
        return _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(unit)));
      } else {
        return _mm_cmpeq_epi32(block, _mm_set1_epi32(unit));
      }
    };
    return _mm_or_si128(_mm_or_si128(is(sep), is('\n')), _mm_or_si128(is('\r'), is('"')));
  };
  __m128i bytes; // one byte a code unit, 0xFF where it is special
  if constexpr (sizeof(CharT) == 1) {
    bytes = hits(0);
  } else if constexpr (sizeof(CharT) == 2) {
    bytes = _mm_packs_epi16(hits(0), hits(1));
  } else {
    bytes = _mm_packs_epi16(_mm_packs_epi32(hits(0), hits(1)), _mm_packs_epi32(hits(2), hits(3)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}
#endif

// The first special code unit in [p, end), or end: sixteen code units at a time where SSE2 is there.
template <class CharT>
inline const CharT* findSpecial(const CharT* p, const CharT* end, CharT separator) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = specialSixteen(p, separator);
    if (mask != 0) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  while (p != end && !isSpecial(*p, separator)) {
    ++p;
  }
  return p;
}

// The first LF or CR in [p, end), or end.
template <class CharT>
inline const CharT* findLineBreak(const CharT* p, const CharT* end) {
  while (p != end && *p != CharT('\n') && *p != CharT('\r')) {
    ++p;
  }
  return p;
}

// The first double quote in [p, end), or end.
inline const char* findQuote(const char* p, const char* end) {
  const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
  return found != nullptr ? static_cast<const char*>(found) : end;
}
inline const wchar_t* findQuote(const wchar_t* p, const wchar_t* end) {
  const wchar_t* found = std::wmemchr(p, L'"', static_cast<std::size_t>(end - p));
  return found != nullptr ? found : end;
}

// A byte-order mark at the start of [begin, end): its length in code units, or 0.
inline std::size_t byteOrderMarkLength(const wchar_t* begin, const wchar_t* end) {
  return begin != end && *begin == L'\xFEFF' ? 1 : 0;
}
inline std::size_t byteOrderMarkLength(const char* begin, const char* end) {
  return end - begin >= 3 && static_cast<unsigned char>(begin[0]) == 0xEF &&
                 static_cast<unsigned char>(begin[1]) == 0xBB && static_cast<unsigned char>(begin[2]) == 0xBF
             ? 3
             : 0;
}

// Why a scan stopped.
enum class Stop {
  End,      // the whole range was read (the final records included)
  RowLimit, // the sink asked to stop after a row; `at` is just behind that row's line break
  NeedMore, // the range ended inside a record and is not the end of the text; `at` is that record's start
  Refused   // a strict reading refused the text: `reason` at `at`
};

template <class CharT>
struct Outcome {
  Stop stop;
  const CharT* at;
  NQCSVError::Reason reason;
  std::size_t commentLines = 0; // comment lines skipped before the last row handed to the sink (or before `at`)
};

// The walk over the records of one range, for scanRecords: the state between code units, and one step for each
// kind of stretch the text holds.
template <class CharT, class Sink>
class RecordScan {
public:
  RecordScan(const CharT* begin_, const CharT* end_, bool final_, const NQCSVDialect& dialect, Sink& sink_)
      : begin(begin_), end(end_), final(final_), crLfAsOne(dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne),
        strict(dialect.strict), literal(dialect.quoteInField == NQCSVDialect::QuoteInField::Literal),
        separator(separatorOf<CharT>(dialect)),
        commentPrefix(static_cast<CharT>(static_cast<unsigned char>(dialect.commentPrefix))),
        maxField(dialect.maxFieldSize), sink(sink_), p(begin_), recordStart(begin_), fieldStart(begin_) {}

  Outcome<CharT> run() {
    while (p != end) {
      if (!(quoting ? quotedStretch() : p == recordStart && isComment() ? commentLine() : unquotedStretch())) {
        return outcome;
      }
    }
    return endOfRange();
  }

private:
  // Each step returns true to go on, or false with the outcome the scan stops at.
  bool stopAt(Stop stop, const CharT* at, NQCSVError::Reason reason = {}) {
    outcome = {stop, at, reason, comments};
    return false;
  }

  // Hands a stretch of the field's text to the sink, and refuses the field once it outgrows the limit.
  bool take(const CharT* from, const CharT* to) {
    sink.append(from, to);
    if (maxField != 0) {
      fieldUnits += static_cast<std::size_t>(to - from);
      if (fieldUnits > maxField) {
        return stopAt(Stop::Refused, fieldStart, NQCSVError::Reason::FieldTooLong);
      }
    }
    return true;
  }

  // Inside quoting: the text up to the next double quote, then that quote, doubled (one quote of the field) or
  // closing.
  bool quotedStretch() {
    const CharT* const quote = findQuote(p, end);
    if (quote != p && !take(p, quote)) {
      return false;
    }
    p = quote;
    if (p == end) {
      return true;
    }
    if (p + 1 == end && !final) {
      return stopAt(Stop::NeedMore, recordStart); // a doubled quote or a closing one: the next unit decides
    }
    if (p + 1 != end && p[1] == CharT('"')) {
      p += 2;
      return take(p - 2, p - 1); // a doubled quote is one quote of the field
    }
    quoting = false;
    skipping = true;
    ++p;
    return true;
  }

  // Outside quoting: ordinary text up to the next special code unit, then that unit.
  bool unquotedStretch() {
    const CharT* const run = p;
    p = findSpecial(p, end, separator);
    if (p != run) {
      if (!skipping) {
        hasText = true;
        if (!take(run, p)) {
          return false;
        }
      } else if (strict) {
        return stopAt(Stop::Refused, run, NQCSVError::Reason::TextAfterClosingQuote);
      }
    }
    if (p == end) {
      return true;
    }
    const CharT c = *p;
    if (c == separator) {
      endField();
      rowFields = true;
      ++p;
      fieldStart = p;
      return true;
    }
    if (c == CharT('"')) {
      return literal && (hasText || skipping) ? quoteAsText() : openingQuote();
    }
    return lineBreak();
  }

  void endField() {
    sink.endField();
    skipping = quoted = hasText = false;
    fieldUnits = 0;
  }

  bool openingQuote() {
    if (strict && hasText) {
      return stopAt(Stop::Refused, p, NQCSVError::Reason::QuoteInUnquotedField);
    }
    // Whatever the field held is discarded, and so is the skipping left by an earlier closing quote in the same
    // field, so a reopened quoted stretch is taken whole.
    sink.clearField();
    fieldUnits = 0;
    quoting = quoted = true;
    skipping = hasText = false;
    quoteAt = p;
    ++p;
    return true;
  }

  // Under the literal rule, a double quote in a field that did not start with one: text, or after a closing quote
  // dropped with the rest up to the separator. Strict reading refuses it as it refuses any such quote.
  bool quoteAsText() {
    if (strict) {
      return stopAt(Stop::Refused, p, NQCSVError::Reason::QuoteInUnquotedField);
    }
    ++p;
    return skipping || take(p - 1, p);
  }

  // An LF or a CR outside quoting (with CrLfAsOne, CR LF as one): the end of the field and of the row.
  bool lineBreak() {
    if (!skipLineBreak()) {
      return false;
    }
    endField();
    rowFields = false;
    if (!sink.endRow()) {
      return stopAt(Stop::RowLimit, p);
    }
    recordStart = fieldStart = p;
    return true;
  }

  // Steps over the line break at p; false (more text needed) where a CR ends a range that is not final.
  bool skipLineBreak() {
    if (*p == CharT('\r') && crLfAsOne) {
      if (p + 1 == end && !final) {
        return stopAt(Stop::NeedMore, recordStart); // an LF may follow
      }
      if (p + 1 != end && p[1] == CharT('\n')) {
        ++p;
      }
    }
    ++p;
    return true;
  }

  bool isComment() const { return commentPrefix != CharT(0) && *p == commentPrefix; }

  // A comment line at the start of a record: skipped with its line break.
  bool commentLine() {
    p = findLineBreak(p, end);
    if (p == end) {
      return final || stopAt(Stop::NeedMore, recordStart);
    }
    if (!skipLineBreak()) {
      return false;
    }
    ++comments;
    recordStart = fieldStart = p;
    return true;
  }

  // The range is read: the last record is left for more text, refused, or ended by the end of the text.
  Outcome<CharT> endOfRange() {
    if (!final) {
      return {Stop::NeedMore, recordStart, {}, comments};
    }
    if (quoting && strict) {
      return {Stop::Refused, quoteAt, NQCSVError::Reason::UnclosedQuote, comments};
    }
    // The last field: one with text or quotes, or an empty one after a final separator. A text that ends in a
    // comment line ends with the row before it.
    const bool inComment = !quoting && recordStart != end && recordStart == fieldStart && !rowFields && !hasText &&
                           !quoted && commentPrefix != CharT(0) && *recordStart == commentPrefix;
    if (!inComment && ((!quoting && begin != end && end[-1] == separator) || hasText || quoted)) {
      sink.endField();
      rowFields = true;
    }
    if (rowFields) {
      sink.endRow();
    }
    return {Stop::End, end, {}, comments};
  }

  const CharT* const begin;
  const CharT* const end;
  const bool final;
  const bool crLfAsOne;
  const bool strict;
  const bool literal;
  const CharT separator;
  const CharT commentPrefix;
  const std::size_t maxField;
  Sink& sink;
  Outcome<CharT> outcome{Stop::End, nullptr, {}};
  const CharT* p;
  const CharT* recordStart;
  const CharT* fieldStart;        // where the current field starts, for the place of a field too long
  const CharT* quoteAt = nullptr; // the opening quote of the quoting last opened
  std::size_t fieldUnits = 0;     // code units handed to the sink for the current field (with a limit only)
  std::size_t comments = 0;       // comment lines skipped so far
  bool quoting = false;
  bool skipping = false;  // after a closing quote: ordinary code units up to the next separator are dropped
  bool quoted = false;    // quoting touched the current field, so it is a field even when empty
  bool hasText = false;   // the current field holds ordinary text from outside quoting
  bool rowFields = false; // the current row holds a field
};

// Reads the records in [begin, end) under `dialect`, which must start at the start of a record (the start of the
// text, after any byte-order mark, or just behind a line break outside quoting). `final` says that `end` is the end
// of the text, so that a record may end there; otherwise a record that runs into `end` is left for a later call
// with more text (NeedMore). A final range ends at the text's end or just behind a line break outside quoting
// (for CrLfAsOne, not between a CR and its LF): such ranges can be read one by one and their rows put together.
//
// The sink receives, for each field: append(from, to) for each stretch of its text (a doubled quote arrives as a
// stretch of one quote), clearField() when an opening quote discards what the field held, and endField(); then
// endRow() at the end of each row, which returns false to stop behind that row.
template <class CharT, class Sink>
Outcome<CharT> scanRecords(const CharT* const begin, const CharT* const end, bool final, const NQCSVDialect& dialect,
                           Sink& sink) {
  return RecordScan<CharT, Sink>(begin, end, final, dialect, sink).run();
}

// Line and column (1-based) of `at` in the text that starts at `lineStart`, the start of line `line`, counting
// line breaks as the dialect reads them (also inside quoted fields).
template <class CharT>
void locate(const CharT* lineStart, const CharT* at, const NQCSVDialect& dialect, std::size_t line,
            std::size_t& lineOut, std::size_t& columnOut) {
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  bool afterCr = false;
  for (const CharT* p = lineStart; p != at; ++p) {
    const bool lf = *p == CharT('\n');
    const bool cr = *p == CharT('\r');
    if (cr || (lf && !(crLfAsOne && afterCr))) {
      ++line;
    }
    if (cr || lf) {
      lineStart = p + 1;
    }
    afterCr = cr;
  }
  lineOut = line;
  columnOut = static_cast<std::size_t>(at - lineStart) + 1;
}

// The number of line breaks in [begin, end) as the dialect reads them, also inside quoted fields.
template <class CharT>
std::size_t countLineBreaks(const CharT* begin, const CharT* end, const NQCSVDialect& dialect) {
  const bool crLfAsOne = dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne;
  std::size_t count = 0;
  for (const CharT* p = begin; p != end; ++p) {
    if (*p == CharT('\r')) {
      ++count;
      if (crLfAsOne && p + 1 != end && p[1] == CharT('\n')) {
        ++p;
      }
    } else if (*p == CharT('\n')) {
      ++count;
    }
  }
  return count;
}

// Throws the NQCSVError for a refused outcome, placing it in the text that starts at `textStart` (line 1, after
// any skipped byte-order mark).
template <class CharT>
[[noreturn]] void refuse(const Outcome<CharT>& outcome, const CharT* textStart, const NQCSVDialect& dialect,
                         std::size_t firstLine = 1) {
  std::size_t line = 0;
  std::size_t column = 0;
  locate(textStart, outcome.at, dialect, firstLine, line, column);
  throw NQCSVError(outcome.reason, line, column);
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
