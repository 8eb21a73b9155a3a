#pragma once

// Cutting a CSV text into pieces that can be parsed independently, and the parallel drivers built on that.
//
// The format is splittable exactly: under the library's own quote rule and without comment lines, a code unit lies
// inside quoting precisely when an odd number of double quotes comes before it (an opening quote, each doubled
// quote and a closing quote are all counted), and a line break outside quoting ends the row and leaves the parser
// in its initial state: no field, no row, quoting closed, skipping off. So a text cut just after such line breaks
// parses, piece by piece, into the same rows as a whole, provided only the last piece gets the end-of-text rules
// and only the first one the start-of-text rules (a byte-order mark).
//
// A cut is made only after an LF, or after a CR that no LF follows. Both are row ends in every line-break mode
// (each CR and each LF by itself, or CR LF as one), and a CR LF pair is never taken apart.
//
// The scan is one pass per chunk, all chunks at once: each chunk counts its quotes and notes its first possible
// cut both for an even and for an odd number of quotes before the chunk; once the counts are added up, every
// chunk knows which of the two is real. The same holds for UTF-8 bytes: LF, CR, the separator (ASCII) and the
// double quote never occur inside a multi-byte sequence.
//
// Where a quote counts only at the start of a field (the literal rule), or a comment line may hold quotes that
// count for nothing, parity says nothing. The reading there is a small machine with four states between code units
// (outside quoting; inside quoting; inside quoting just behind a quote, which the next unit makes doubled or
// closing; in a comment line), and outside quoting the unit before tells whether a row, a field or neither starts.
// Each chunk follows the reading from each of the four states it may start in, noting for each its first cut and
// the state it ends in; once the chunks are chained from the text's start, every chunk knows its real start state.
//
// For the compact table the scan also tallies, per piece, the code units its reading certainly drops (separators,
// row ends, quotes, comment lines). A piece's fields then fit in its length less that tally, so every piece can be
// read straight into its own place in one buffer of the table's size, on its own thread, with nothing copied
// afterwards but the few bytes a lenient reading drops beyond the tally.
//
// Internal: used by the text family's sources and by tests; not installed.

#include <TarnNqUtility/platform/Pages.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvComposer.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tarnwick::Vistrelle::Foundation::detail {

constexpr std::size_t noCut = static_cast<std::size_t>(-1);

// Code units that a parse certainly leaves out of the fields' text: each separator, LF and CR outside quoting (a
// separator or a row end), and of each run of adjacent double quotes at least one (an opening or closing quote is
// dropped, a doubled quote inside quoting becomes one: a run of n quotes gives at most n / 2); where the state
// machine is followed, exactly the opening, closing and first doubled quotes, and whole comment lines. So a piece's
// fields hold at most its length less this count, whatever else a lenient reading drops.
struct Tally {
  std::size_t separators = 0; // separators, LFs and CRs outside quoting, and comment lines
  std::size_t quotes = 0;     // runs of adjacent double quotes
  std::size_t removable() const { return separators + quotes; }
};

// The states the reading may be in between two code units, as a chunk's scan follows them. The parity scan knows
// only the first two (an even or an odd number of quotes before).
enum ChunkState : unsigned {
  Outside = 0,    // outside quoting (a row, a field or neither starts here: the unit before tells)
  Quoted = 1,     // inside quoting
  AfterQuote = 2, // inside quoting just behind a double quote, which the next unit makes doubled or closing
  InComment = 3   // in a comment line
};
constexpr unsigned chunkStates = 4;

// What one chunk [from, to) of a text holds, counted from the chunk's own start, for each state s the reading may
// be in at the chunk's start: index s holds what the chunk holds outside quoting when it starts in state s.
struct ChunkScan {
  std::size_t firstCut[chunkStates] = {noCut, noCut, noCut, noCut}; // offset just past the first possible cut
  std::size_t breaks[chunkStates] = {};                             // row-ending line breaks
  Tally whole[chunkStates];                                         // the tally of the whole chunk (when counted)
  Tally beforeCut[chunkStates]; // the tally of what lies before firstCut (the whole chunk without one)
  unsigned next[chunkStates] = {Outside, Quoted, AfterQuote, InComment}; // the state at the chunk's end
};

template <typename Unit>
inline std::uint32_t codeUnit(Unit c) {
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(c));
}

// The number of bits set in `x`, in plain arithmetic: the processor's own instruction is not part of every x86-64
// target, and the library call the compiler falls back to costs more than this.
inline unsigned bitsSet(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// Bit i of the result is the parity of the bits 0 to i of `x`.
inline std::uint64_t runningParity(std::uint64_t x) {
  for (int shift = 1; shift != 64; shift *= 2) {
    x ^= x << shift;
  }
  return x;
}

// Where each of the code units with a meaning lies among 64 consecutive ones: bit i set when unit i is one.
struct Marks {
  std::uint64_t quotes = 0;
  std::uint64_t lfs = 0;
  std::uint64_t crs = 0;
  std::uint64_t commas = 0; // the separator, whichever it is
};

#if defined(__SSE2__)
// The marks of the 64 code units at `p`; separators (in `commas`) only `withCommas`.
template <bool withCommas, typename Unit>
inline Marks markSixtyFour(const Unit* p, int separator) {
  static_assert(sizeof(Unit) == 1 || sizeof(Unit) == 2 || sizeof(Unit) == 4, "code units of 8, 16 or 32 bits");
  Marks marks;
  for (int group = 0; group != 4; ++group) {
    const Unit* const at = p + 16 * group;
    const auto load = [at](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at) + k); };
    // 16 bytes, each 0xFF where the unit at its place is `unit`.
    const auto match = [&](int unit) {
      if constexpr (sizeof(Unit) == 1) {
        return _mm_cmpeq_epi8(load(0), _mm_set1_epi8(static_cast<char>(unit)));
      } else if constexpr (sizeof(Unit) == 2) {
        const __m128i k = _mm_set1_epi16(static_cast<short>(unit));
        return _mm_packs_epi16(_mm_cmpeq_epi16(load(0), k), _mm_cmpeq_epi16(load(1), k));
      } else {
        const __m128i k = _mm_set1_epi32(unit);
        return _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(load(0), k), _mm_cmpeq_epi32(load(1), k)),
                               _mm_packs_epi32(_mm_cmpeq_epi32(load(2), k), _mm_cmpeq_epi32(load(3), k)));
      }
    };
    const auto bits = [](__m128i v) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))); };
    const int shift = 16 * group;
    marks.quotes |= bits(match('"')) << shift;
    marks.lfs |= bits(match('\n')) << shift;
    marks.crs |= bits(match('\r')) << shift;
    if (withCommas) {
      marks.commas |= bits(match(separator)) << shift;
    }
  }
  return marks;
}
#else
// The same marks a unit at a time, where the processor has no 16-byte compare this code uses.
template <bool withCommas, typename Unit>
inline Marks markSixtyFour(const Unit* p, int separator) {
  Marks marks;
  for (int i = 0; i != 64; ++i) {
    const std::uint32_t c = codeUnit(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    marks.quotes |= c == 0x22 ? bit : 0;
    marks.lfs |= c == 0x0A ? bit : 0;
    marks.crs |= c == 0x0D ? bit : 0;
    if (withCommas) {
      marks.commas |= c == static_cast<std::uint32_t>(separator) ? bit : 0;
    }
  }
  return marks;
}
#endif

// The parity scan of one chunk, for scanChunk: what it has found so far, the parity of the quotes since the
// chunk's start, and one step for a single code unit and one for 64 at once.
template <bool tally, typename Unit>
class ChunkScanner {
public:
  ChunkScanner(const Unit* text_, std::size_t size_, std::size_t from, const NQCSVDialect& dialect)
      : text(text_), size(size_), crLfAsOne(dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne),
        separator(static_cast<unsigned char>(dialect.separator)),
        afterQuote(from != 0 && codeUnit(text_[from - 1]) == 0x22) {}

  // The code unit at i.
  void one(std::size_t i) {
    const std::uint32_t c = codeUnit(text[i]);
    if (c == separator) {
      scan.whole[parity].separators += tally ? 1 : 0;
      afterQuote = false;
      return;
    }
    if (c > 0x22) { // neither a quote, a separator nor a line break
      afterQuote = false;
      return;
    }
    if (c == 0x22) {
      quote();
      return;
    }
    afterQuote = false;
    if (c == 0x0A) {
      scan.whole[parity].separators += tally ? 1 : 0;
      ++scan.breaks[parity];
      cutAt(i);
    } else if (c == 0x0D) {
      scan.whole[parity].separators += tally ? 1 : 0;
      const bool lfFollows = i + 1 != size && codeUnit(text[i + 1]) == 0x0A;
      if (!lfFollows || !crLfAsOne) {
        ++scan.breaks[parity];
      }
      if (!lfFollows) {
        cutAt(i);
      }
    }
  }

#if defined(__SSE2__)
  // The 64 code units from i on, as bit masks.
  void sixtyFour(std::size_t i) {
    const Marks m = markSixtyFour<tally>(text + i, static_cast<int>(separator));
    if ((m.quotes | m.lfs | m.crs) == 0) { // the common case: at most separators of fields
      if (tally && m.commas != 0) {
        scan.whole[parity].separators += bitsSet(m.commas);
      }
      afterQuote = false;
      return;
    }
    // Bit k of `odd` is set when unit k follows an odd number of quotes since `from` (for a unit that is not a
    // quote itself, the number up to and including it); the units outside quoting for parity p before the chunk
    // are those of `odd` for p = 1, of its complement for p = 0.
    const std::uint64_t odd = (m.quotes == 0 ? 0 : runningParity(m.quotes)) ^ (parity != 0 ? ~0ULL : 0ULL);
    const std::uint64_t counted = m.quotes & ~((m.quotes << 1) | (afterQuote ? 1U : 0U)); // the first of each run
    if (tally || (m.lfs | m.crs) != 0) {
      const bool lfAfter = i + 64 != size && codeUnit(text[i + 64]) == 0x0A;
      const std::uint64_t lfFollows = (m.lfs >> 1) | (lfAfter ? 1ULL << 63 : 0);
      BreakMarks breaks;
      breaks.cuts = m.lfs | (m.crs & ~lfFollows);
      breaks.rowEnds = m.lfs | (crLfAsOne ? m.crs & ~lfFollows : m.crs);
      breaks.separators = m.commas | m.lfs | m.crs;
      breaks.counted = counted;
      for (const unsigned p : {0U, 1U}) {
        countOutside(i, breaks, p == 0 ? ~odd : odd, p);
      }
    }
    if (m.quotes != 0) {
      const unsigned count = bitsSet(m.quotes);
      quotes += count;
      parity ^= count & 1U;
      if (tally) {
        const unsigned runs = bitsSet(counted);
        scan.whole[0].quotes += runs;
        scan.whole[1].quotes += runs;
      }
    }
    afterQuote = (m.quotes >> 63) != 0;
  }
#endif

  ChunkScan finish() {
    for (const unsigned p : {0U, 1U}) {
      if (scan.firstCut[p] == noCut) {
        scan.beforeCut[p] = scan.whole[p];
      }
      scan.next[p] = p ^ static_cast<unsigned>(quotes & 1U);
    }
    return scan;
  }

private:
  void quote() {
    parity ^= 1U;
    ++quotes;
    if (tally && !afterQuote) {
      ++scan.whole[0].quotes;
      ++scan.whole[1].quotes;
    }
    afterQuote = true;
  }

  void cutAt(std::size_t i) {
    if (scan.firstCut[parity] == noCut) {
      scan.firstCut[parity] = i + 1;
      scan.beforeCut[parity] = scan.whole[parity];
    }
  }

#if defined(__SSE2__)
  // Among 64 code units, bit i set when unit i is one of these.
  struct BreakMarks {
    std::uint64_t cuts;       // a line break that a cut may follow
    std::uint64_t rowEnds;    // a line break that ends a row
    std::uint64_t separators; // a comma, LF or CR
    std::uint64_t counted;    // the first double quote of a run
  };

  // The first cut, the row ends and the tally among the 64 units from i on that lie outside quoting (`outside`)
  // for parity p of the quotes before the chunk.
  void countOutside(std::size_t i, const BreakMarks& b, std::uint64_t outside, unsigned p) {
    const std::uint64_t here = b.cuts & outside;
    if (here != 0 && scan.firstCut[p] == noCut) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(here));
      const std::uint64_t upTo = at == 63 ? ~0ULL : (2ULL << at) - 1; // units up to the cut's line break
      scan.firstCut[p] = i + at + 1;
      scan.beforeCut[p] = scan.whole[p];
      if (tally) {
        scan.beforeCut[p].separators += bitsSet(b.separators & outside & upTo);
        scan.beforeCut[p].quotes += bitsSet(b.counted & upTo);
      }
    }
    if (b.rowEnds != 0) {
      scan.breaks[p] += bitsSet(b.rowEnds & outside);
    }
    if (tally) {
      scan.whole[p].separators += bitsSet(b.separators & outside);
    }
  }
#endif

  const Unit* const text;
  const std::size_t size;
  const bool crLfAsOne;
  const std::uint32_t separator;
  ChunkScan scan;
  std::size_t quotes = 0; // double quotes in the chunk so far
  unsigned parity = 0;    // of the quotes seen since the chunk's start
  bool afterQuote;        // the unit before the next one is a double quote
};

// The scan of one chunk under the literal quote rule or with comment lines, for scanChunk: the reading followed
// from each state it may start the chunk in, a stretch at a time. The run from the outside state goes first and
// notes where it starts rows behind cuts; every other run stops where it starts a row at one of those places,
// since from there on the two read alike, and takes the rest of the outside run's counts.
template <bool tally, typename Unit>
class StateScanner {
public:
  StateScanner(const Unit* text_, std::size_t size_, std::size_t from_, std::size_t to_, const NQCSVDialect& dialect)
      : text(text_), size(size_), from(from_), to(to_),
        crLfAsOne(dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne),
        literal(dialect.quoteInField == NQCSVDialect::QuoteInField::Literal),
        separator(static_cast<Unit>(static_cast<unsigned char>(dialect.separator))),
        commentPrefix(static_cast<Unit>(static_cast<unsigned char>(dialect.commentPrefix))) {}

  ChunkScan scan() {
    ChunkScan result;
    for (unsigned start = 0; start != chunkStates; ++start) {
      if (start != InComment || commentPrefix != Unit(0)) { // without comment lines that state never comes
        follow(start, result);
      }
    }
    return result;
  }

private:
  // Where, outside quoting, the next code unit stands.
  enum class Place { RowStart, FieldStart, InField };

  // One following of the reading, from one start state.
  struct Run {
    unsigned state;
    Place place;
    ChunkScan& out;
    unsigned start;
    Tally whole;
    std::size_t breaks = 0;
    std::size_t mark = 0;   // the first of the outside run's row starts not yet passed
    bool converged = false; // at a row start of the outside run: from here on the two are one
  };

  // A place where the run from the outside state starts a row behind a cut, with what it had counted by then.
  struct RowStart {
    std::size_t at;
    std::size_t breaks;
    Tally whole;
  };

  void follow(unsigned start, ChunkScan& out) {
    // Outside quoting, the unit before tells where the next one stands: a row starts behind a line break, a field
    // behind a separator (a comment line ends at a line break, and its mark never starts a field).
    Place place = Place::RowStart;
    if (from != 0) {
      const Unit before = text[from - 1];
      place = before == Unit('\n') || before == Unit('\r') ? Place::RowStart
              : before == separator                        ? Place::FieldStart
                                                           : Place::InField;
    }
    Run run{start, place, out, start, {}};
    for (std::size_t i = from; i != to && !run.converged;) {
      switch (run.state) {
      case Quoted:
        i = quoted(run, i);
        break;
      case AfterQuote:
        if (text[i] == Unit('"')) {
          run.state = Quoted; // a doubled quote
          ++i;
        } else {
          run.state = Outside; // a closing one: what follows lies in the field
          run.place = Place::InField;
        }
        break;
      case InComment:
        i = comment(run, i);
        break;
      default:
        i = outside(run, i);
        break;
      }
    }
    if (run.converged) {
      // The rest of the chunk reads as it does from the outside state (which was followed first).
      const RowStart& common = rowStarts[run.mark];
      run.whole += out.whole[Outside] - common.whole;
      run.breaks += out.breaks[Outside] - common.breaks;
      run.state = out.next[Outside];
    }
    out.whole[start] = run.whole;
    out.breaks[start] = run.breaks;
    if (out.firstCut[start] == noCut) {
      out.beforeCut[start] = run.whole;
    }
    out.next[start] = run.state;
  }

  // After a cut at `at`, where every run starts a row: the run from the outside state notes the place, any other
  // run that finds the outside run's row start there has met it.
  void rowStartAfterCut(Run& run, std::size_t at) {
    if (run.start == Outside) {
      rowStarts.push_back({at, run.breaks, run.whole});
      return;
    }
    while (run.mark != rowStarts.size() && rowStarts[run.mark].at < at) {
      ++run.mark;
    }
    run.converged = run.mark != rowStarts.size() && rowStarts[run.mark].at == at;
  }

  void cutAt(Run& run, std::size_t i) {
    if (run.out.firstCut[run.start] == noCut) {
      run.out.firstCut[run.start] = i + 1;
      run.out.beforeCut[run.start] = run.whole;
    }
  }

  // Inside quoting from i: up to the next double quote and over it.
  std::size_t quoted(Run& run, std::size_t i) {
    i = static_cast<std::size_t>(findQuote(text + i, text + to) - text);
    if (i != to) {
      run.whole.quotes += tally ? 1 : 0; // a closing quote, or the first of a doubled one
      run.state = AfterQuote;
      ++i;
    }
    return i;
  }

  // In a comment line from i: up to its line break and over it.
  std::size_t comment(Run& run, std::size_t i) {
    const std::size_t at = static_cast<std::size_t>(findLineBreak(text + i, text + to) - text);
    run.whole.separators += tally ? at - i : 0;
    if (at != to) {
      lineBreak(run, at, false);
    }
    return at == to ? to : at + 1;
  }

  // Outside quoting from i: a comment line's mark, ordinary text, then the special unit after it and over it.
  std::size_t outside(Run& run, std::size_t i) {
#if defined(__SSE2__)
    if (commentPrefix == Unit(0) && to - i >= 64) {
      return outsideSixtyFour(run, i);
    }
#endif
    if (run.place == Place::RowStart && commentPrefix != Unit(0) && text[i] == commentPrefix) {
      run.state = InComment;
      run.whole.separators += tally ? 1 : 0;
      return i + 1;
    }
    const std::size_t special = static_cast<std::size_t>(findSpecial(text + i, text + to, separator) - text);
    if (special != i) {
      run.place = Place::InField;
      if (special == to) {
        return to;
      }
    }
    const Unit c = text[special];
    if (c == separator) {
      run.whole.separators += tally ? 1 : 0;
      run.place = Place::FieldStart;
    } else if (c == Unit('"')) {
      if (!literal || run.place != Place::InField) {
        run.state = Quoted; // an opening quote
        run.whole.quotes += tally ? 1 : 0;
      }
    } else {
      lineBreak(run, special, true);
    }
    return special + 1;
  }

#if defined(__SSE2__)
  // Outside quoting, without comment lines (so under the literal rule): the 64 units from i on as bit masks, up
  // to the first quote that starts a field (which opens quoting) or through all 64. Returns where the run goes on.
  std::size_t outsideSixtyFour(Run& run, std::size_t i) {
    const Marks m = markSixtyFour<true>(text + i, static_cast<int>(static_cast<unsigned char>(separator)));
    const std::uint64_t breaks = m.lfs | m.crs;
    const std::uint64_t fieldStarts = ((breaks | m.commas) << 1) | (run.place != Place::InField ? 1U : 0U);
    const std::uint64_t opening = m.quotes & fieldStarts;
    const auto first = opening != 0 ? static_cast<unsigned>(__builtin_ctzll(opening)) : 64U;
    const std::uint64_t limit = first == 64 ? ~0ULL : (1ULL << first) - 1; // the units before that quote
    const bool lfAfter = i + 64 != size && text[i + 64] == Unit('\n');
    const std::uint64_t lfFollows = (m.lfs >> 1) | (lfAfter ? 1ULL << 63 : 0);
    const std::uint64_t separators = m.commas | breaks;
    const std::uint64_t rowEnds = m.lfs | (crLfAsOne ? m.crs & ~lfFollows : m.crs);
    const Tally before = run.whole;
    const std::size_t breaksBefore = run.breaks;
    const auto countTo = [&](std::uint64_t upTo) {
      run.whole = before;
      run.whole.separators += tally ? bitsSet(separators & upTo) : 0;
      run.breaks = breaksBefore + bitsSet(rowEnds & upTo);
    };
    for (std::uint64_t cuts = (m.lfs | (m.crs & ~lfFollows)) & limit; cuts != 0; cuts &= cuts - 1) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(cuts));
      countTo(at == 63 ? ~0ULL : (2ULL << at) - 1); // through the cut's line break
      cutAt(run, i + at);
      rowStartAfterCut(run, i + at + 1);
      if (run.converged) {
        run.place = Place::RowStart;
        return i + at + 1;
      }
    }
    countTo(limit);
    if (first != 64) {
      run.whole.quotes += tally ? 1 : 0;
      run.state = Quoted;
      return i + first + 1;
    }
    run.place = (breaks >> 63) != 0 ? Place::RowStart : (m.commas >> 63) != 0 ? Place::FieldStart : Place::InField;
    return i + 64;
  }
#endif

  // The LF or CR at i outside quoting, which ends a row (or a comment line when not `rowEnd`).
  void lineBreak(Run& run, std::size_t i, bool rowEnd) {
    run.whole.separators += tally ? 1 : 0;
    const bool lfFollows = text[i] == Unit('\r') && i + 1 != size && text[i + 1] == Unit('\n');
    if (rowEnd && (text[i] == Unit('\n') || !lfFollows || !crLfAsOne)) {
      ++run.breaks;
    }
    run.state = Outside;
    run.place = Place::RowStart;
    if (!lfFollows) {
      cutAt(run, i);
      rowStartAfterCut(run, i + 1);
    }
  }

  const Unit* const text;
  const std::size_t size;
  const std::size_t from;
  const std::size_t to;
  const bool crLfAsOne;
  const bool literal;
  const Unit separator;
  const Unit commentPrefix;
  std::vector<RowStart> rowStarts; // of the run from the outside state, in text order
};

// Scans the chunk [from, to) of text[0, size) under `dialect`, whose line break mode counts only for the count of
// breaks (the cuts are the same in both modes). With `tally`, also counts the chunk's Tally for each start state
// (for the parity scan, a run of quotes that began before `from` is not counted again). The look-ahead past a CR
// may read text[to], never past size; the look back reads text[from - 1]. Under the library's own quote rule and
// without comment lines, sixty-four code units are taken at once, as bit masks, the rest one by one; otherwise the
// reading is followed from every start state.
template <bool tally, typename Unit>
ChunkScan scanChunk(const Unit* text, std::size_t size, std::size_t from, std::size_t to, const NQCSVDialect& dialect) {
  if (dialect.quoteInField == NQCSVDialect::QuoteInField::Literal || dialect.commentPrefix != 0) {
    return StateScanner<tally, Unit>(text, size, from, to, dialect).scan();
  }
  ChunkScanner<tally, Unit> scanner(text, size, from, dialect);
  std::size_t i = from;
#if defined(__SSE2__)
  for (; to - i >= 64; i += 64) {
    scanner.sixtyFour(i);
  }
#endif
  for (; i != to; ++i) {
    scanner.one(i);
  }
  return scanner.finish();
}

// One piece of a text, [begin, end) as offsets; `rowsHint` is the number of row ends the scan counted in it (the
// rows it holds, give or take the last row of the text), for sizing. `tally` is the piece's own, exactly, when the
// chunks were tallied.
struct Piece {
  std::size_t begin;
  std::size_t end;
  std::size_t rowsHint;
  Tally tally;
};

inline Tally operator-(const Tally& a, const Tally& b) { return {a.separators - b.separators, a.quotes - b.quotes}; }
inline Tally& operator+=(Tally& a, const Tally& b) {
  a.separators += b.separators;
  a.quotes += b.quotes;
  return a;
}

// The pieces of a text of `size` code units, from the scans of the consecutive chunks it was cut into. Each piece but
// the last ends just after a line break outside quoting; a chunk with no such break joins the piece before it. The
// pieces cover the text in order.
inline std::vector<Piece> piecesFromScans(std::size_t size, const std::vector<ChunkScan>& chunks) {
  std::vector<Piece> pieces;
  pieces.reserve(chunks.size());
  unsigned state = Outside; // the reading's state at the current chunk's start
  for (std::size_t k = 0; k != chunks.size(); ++k) {
    const ChunkScan& chunk = chunks[k];
    if (k == 0) {
      pieces.push_back({0, size, chunk.breaks[0] + 1, chunk.whole[0]});
    } else if (chunk.firstCut[state] != noCut && chunk.firstCut[state] != size) {
      const std::size_t cut = chunk.firstCut[state];
      pieces.back().end = cut;
      pieces.back().tally += chunk.beforeCut[state];
      pieces.push_back({cut, size, chunk.breaks[state] + 1, chunk.whole[state] - chunk.beforeCut[state]});
    } else {
      pieces.back().rowsHint += chunk.breaks[state];
      pieces.back().tally += chunk.whole[state];
    }
    state = chunk.next[state];
  }
  return pieces;
}

// The serial form of the cut, for tests and small texts: `chunkCount` equal chunks, scanned one after another;
// with `tally`, each piece's Tally is counted.
template <typename Unit>
std::vector<Piece> cutIntoPieces(const Unit* text, std::size_t size, std::size_t chunkCount,
                                 const NQCSVDialect& dialect, bool tally = false) {
  if (size == 0) {
    return {};
  }
  if (chunkCount == 0) {
    chunkCount = 1;
  }
  if (chunkCount > size) {
    chunkCount = size;
  }
  std::vector<std::size_t> starts(chunkCount);
  std::vector<ChunkScan> chunks(chunkCount);
  for (std::size_t k = 0; k != chunkCount; ++k) {
    starts[k] = size / chunkCount * k;
  }
  for (std::size_t k = 0; k != chunkCount; ++k) {
    const std::size_t to = k + 1 == chunkCount ? size : starts[k + 1];
    chunks[k] = tally ? scanChunk<true>(text, size, starts[k], to, dialect)
                      : scanChunk<false>(text, size, starts[k], to, dialect);
  }
  return piecesFromScans(size, chunks);
}

// The forms that have a parallel path, each with a threshold of its own.
enum class CsvForm {
  Wide,   // NQCSVParser: wide text, a table of wide strings
  Compact // NQCSVTable: UTF-8 bytes, one buffer and a flat index
};

// The text size, in code units, from which a parse or compose of `form` runs in parallel when more than one thread
// may work. Tests and benchmarks override it for every form with setCsvParallelThresholdForTesting, which returns
// the override it replaces; 0 gives back the measured defaults.
std::size_t csvParallelThreshold(CsvForm form) noexcept;
std::size_t setCsvParallelThresholdForTesting(std::size_t units) noexcept;

// The output size, in code units, from which a compose runs in parallel when `threads` threads may work. The
// parallel compose passes over the table twice (to size each block's text, then to write it), so with few threads
// it pays only for an output large enough that its first touch outweighs the second pass. The testing override of
// setCsvParallelThresholdForTesting applies here too.
std::size_t csvComposeThreshold(std::size_t threads) noexcept;

// How many threads a parallel loop started now could use: the calling arena's concurrency, bounded by oneTBB's
// global limit. 1 when the caller is confined to one thread.
std::size_t csvConcurrency() noexcept;

// How many chunks to cut a text of `size` code units of `form` into for `threads` threads: 1 means serial.
std::size_t csvChunkCount(std::size_t size, std::size_t threads, CsvForm form) noexcept;

// The parallel cut of UTF-8 text with each piece's Tally counted, the chunks scanned on all threads at once, for
// reading pieces into a compact table (CsvPieces.h).
std::vector<Piece> cutIntoTalliedPiecesInParallel(const char* text, std::size_t size, std::size_t chunkCount,
                                                  const NQCSVDialect& dialect);

// Calls body(k) once for every k in [0, count), in parallel, and returns when all calls are done. Every index runs
// even when an enclosing task group is cancelled (what the scheduler left out runs on the calling thread then).
// When calls throw, the exception of the lowest index is rethrown, as a loop over the indexes in order would have
// thrown it; indexes above one known to have thrown may be left out.
void forEachPieceInOrder(std::size_t count, const std::function<void(std::size_t)>& body);

// Parses one piece [begin, end) of a text into rows appended to `rows`; `first` and `last` say whether the piece
// starts or ends the text.
using WideRangeParser =
    std::function<void(const wchar_t* begin, const wchar_t* end, bool first, bool last, NQCSVParser::Table& rows)>;

// The parallel parse of a wide text: when the text is large enough and more than one thread may work, cuts it
// into pieces, parses them with `parseRange` on all threads and joins the rows in order into `table` (which must
// be empty), returning true. Returns false, doing nothing, when the caller should parse serially.
bool parseWideInParallel(const wchar_t* text, std::size_t size, const NQCSVDialect& dialect,
                         const WideRangeParser& parseRange, NQCSVParser::Table& table);

// The parallel NQCSVTable::parse of the UTF-8 text [begin, end) (any skipped byte-order mark already behind
// `begin`): when the text is large enough and more than one thread may work, fills `table` and returns true;
// returns false, doing nothing, when the caller should parse serially. Each piece is read into its part of the
// table's one buffer, placed by the tallies; the index is then laid out from the pieces' own field ends.
bool parseTableInParallel(const char* begin, const char* end, const NQCSVDialect& dialect, NQCSVTable& table);

// Calls body(block, from, to) for each of `blocks` consecutive, nearly equal blocks of [0, items), in parallel, as
// forEachPieceInOrder does.
template <typename Body>
void forEachBlock(std::size_t items, std::size_t blocks, Body&& body) {
  const std::size_t step = items / blocks;
  const std::size_t extra = items % blocks; // the first `extra` blocks take one item more
  forEachPieceInOrder(
      blocks, [&](std::size_t b) { body(b, step * b + std::min(b, extra), step * (b + 1) + std::min(b + 1, extra)); });
}

// What a compose writes for a source of rows, estimated from up to 64 rows spread over [0, last).
template <class Rows>
std::size_t estimateComposedSize(const Rows& rows, std::size_t last) {
  const std::size_t samples = std::min<std::size_t>(last, 64);
  std::size_t sampled = 0;
  for (std::size_t s = 0; s != samples; ++s) {
    const std::size_t r = last / samples * s;
    for (std::size_t f = 0, count = rows.fieldCount(r); f != count; ++f) {
      sampled += rows.field(r, f).size() + 1;
    }
  }
  return sampled * last / samples; // multiplied first: a sparse sample of few units per row must not round to 0
}

// Sizes `text` to `size` code units in one allocation. Its pages are made resident by all threads at once, in
// `blocks` parts (a first touch costs far more than a write); the string then fills them once.
template <class CharT>
void prepareComposedText(std::basic_string<CharT>& text, std::size_t size, std::size_t blocks) {
  text.reserve(size);
  const std::size_t bytes = (size + 1) * sizeof(CharT);
  // No large-page advice: with it the parallel compose of a 200 MB table of numbers on 7 cores, memory mostly page
  // cache, took 0.265 s (0.240-0.313) against 0.233 s (0.230-0.260) with large pages disabled, medians of 5.
  forEachBlock(bytes, blocks, [&](std::size_t, std::size_t from, std::size_t to) {
    detail::prefaultForWriting(reinterpret_cast<char*>(text.data()) + from, to - from);
  });
  text.resize(size);
}

// The parallel form of composeRows (same rows source, same RowWriter, same text): when the output is large enough
// and more than one thread may work, writes it into `text` (which must be empty) and returns true; returns false,
// doing nothing, otherwise. The text is sized exactly, in one allocation: each block of rows first counts what it
// writes, then writes it at its own offset, on its own thread.
template <class CharT, class Rows>
bool composeRowsInParallel(const Rows& rows, const NQCSVDialect& dialect, std::basic_string<CharT>& text) {
  const RowWriter<CharT, Rows> writer(rows, dialect);
  const std::size_t last = writer.end();
  if (last < 2) {
    return false;
  }
  const std::size_t estimate = estimateComposedSize(rows, last);
  constexpr CsvForm form = sizeof(CharT) == 1 ? CsvForm::Compact : CsvForm::Wide;
  const std::size_t available = csvConcurrency();
  const std::size_t threads = estimate < csvComposeThreshold(available) ? 1 : available;
  const std::size_t blocks = std::min(csvChunkCount(estimate, threads, form), last);
  if (blocks < 2) {
    return false;
  }
  std::vector<std::size_t> offsets(blocks + 1, 0); // where each block's text starts
  forEachBlock(last, blocks, [&](std::size_t b, std::size_t from, std::size_t to) {
    CountingOut<CharT> count;
    for (std::size_t r = from; r != to; ++r) {
      writer.write(r, count);
    }
    offsets[b + 1] = count.size;
  });
  for (std::size_t b = 0; b != blocks; ++b) {
    offsets[b + 1] += offsets[b];
  }
  prepareComposedText(text, offsets.back(), blocks);
  forEachBlock(last, blocks, [&](std::size_t b, std::size_t from, std::size_t to) {
    PointerOut<CharT> out{text.data() + offsets[b]};
    for (std::size_t r = from; r != to; ++r) {
      writer.write(r, out);
    }
  });
  return true;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
