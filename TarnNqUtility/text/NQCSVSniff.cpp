#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/internal/CsvScanner.h>
#include <TarnNqUtility/text/internal/CsvSniff.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

constexpr char candidates[] = {',', ';', '\t', '|'};
constexpr std::size_t headerRecords = 64; // the records whose fields the header question looks at

// One field of a sample as it stands: its text inside the quotes for a quoted one (doubled quotes left doubled).
struct SampleField {
  std::string_view text;
  bool quoted;
};

// What one reading of the sample under one separator found.
struct Reading {
  std::size_t records = 0;                     // records that are not empty lines
  std::size_t fieldCount = 0;                  // the most common number of fields
  std::size_t agreeing = 0;                    // records with that many
  std::size_t strays = 0;                      // double quotes inside fields that did not start with one
  std::size_t crLfBreaks = 0;                  // line breaks that were CR LF
  bool unclosed = false;                       // quoting still open at the end of the sample
  std::vector<std::vector<SampleField>> first; // the fields of the first records, for the header question
};

// Reads `text` as records under `separator`, as files are written: a double quote opens quoting only at the start
// of a field, and CR LF, a lone CR and a lone LF each end a record. When `cut` is set the text stops inside the
// file, so a last record without its line break is left out.
Reading readSample(std::string_view text, char separator, bool cut) {
  Reading reading;
  std::vector<std::pair<std::size_t, std::size_t>> counts; // fields a record -> records
  std::vector<SampleField> fields;
  const auto endRecord = [&] {
    if (fields.size() == 1 && fields[0].text.empty() && !fields[0].quoted) {
      fields.clear(); // an empty line says nothing
      return;
    }
    ++reading.records;
    const auto known =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == fields.size(); });
    if (known == counts.end()) {
      counts.emplace_back(fields.size(), 1);
    } else {
      ++known->second;
    }
    if (reading.first.size() < headerRecords) {
      reading.first.push_back(fields);
    }
    fields.clear();
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool recordOpen = false;
  while (i < n) {
    recordOpen = true;
    std::size_t begin = i;
    std::size_t end = i;
    bool quoted = false;
    if (text[i] == '"') {
      quoted = true;
      begin = ++i;
      for (;;) {
        const std::size_t quote = text.find('"', i);
        if (quote == std::string_view::npos) {
          reading.unclosed = true;
          end = i = n;
          break;
        }
        if (quote + 1 < n && text[quote + 1] == '"') {
          i = quote + 2;
          continue;
        }
        end = quote;
        i = quote + 1;
        break;
      }
      while (i < n && text[i] != separator && text[i] != '\r' && text[i] != '\n') {
        ++i; // text after the closing quote
      }
    } else {
      while (i < n && text[i] != separator && text[i] != '\r' && text[i] != '\n') {
        reading.strays += text[i] == '"' ? 1 : 0;
        ++i;
      }
      end = i;
    }
    fields.push_back({text.substr(begin, end - begin), quoted});
    if (i == n) {
      break;
    }
    if (text[i] == separator) {
      ++i;
      if (i == n) {
        fields.push_back({{}, false}); // the text ends with a separator: an empty last field
      }
      continue;
    }
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
      ++reading.crLfBreaks;
      ++i;
    }
    ++i;
    endRecord();
    recordOpen = false;
  }
  if (recordOpen && !cut) {
    endRecord();
  }
  for (const auto& [count, records] : counts) {
    if (records > reading.agreeing) {
      reading.agreeing = records;
      reading.fieldCount = count;
    }
  }
  return reading;
}

// How well the reading fits a table: 2 when every record has the same number of fields, at least two; 1 when nine
// records in ten have, beyond ten records, so that one odd line (a title, a total) does not hide the shape; else 0.
int fit(const Reading& reading) {
  if (reading.records == 0 || reading.fieldCount < 2 || reading.unclosed) {
    return 0;
  }
  if (reading.agreeing == reading.records) {
    return 2;
  }
  return reading.records > 10 && reading.agreeing * 10 >= reading.records * 9 ? 1 : 0;
}

// A number with a decimal point or a decimal comma (as the files that use `;` between fields write them).
bool isNumber(std::string_view text) {
  double value = 0;
  return NQCSVImportHelper::readDouble(text, value) || NQCSVImportHelper::readDouble(text, value, ',');
}

// Whether the first record names the columns, as the rest of the records show it. Each column votes: one whose
// other fields are all numbers votes for a header when its first field is not one, against when it is; one whose
// other fields all have the same length votes for a header when the first field's length differs, against when
// it does not. A first record that repeats a name, or leaves one empty, is taken for data.
bool hasHeader(const Reading& reading) {
  if (reading.first.size() < 2) {
    return false;
  }
  const std::vector<SampleField>& header = reading.first[0];
  for (std::size_t c = 0; c != header.size(); ++c) {
    if (header[c].text.empty()) {
      return false;
    }
    for (std::size_t d = 0; d != c; ++d) {
      if (header[d].text == header[c].text) {
        return false;
      }
    }
  }
  int votes = 0;
  for (std::size_t c = 0; c != header.size(); ++c) {
    bool allNumbers = true;
    bool sameLength = true;
    std::size_t seen = 0;
    std::size_t length = 0;
    for (std::size_t r = 1; r != reading.first.size(); ++r) {
      const std::vector<SampleField>& record = reading.first[r];
      if (record.size() != header.size() || record[c].text.empty()) {
        continue;
      }
      const std::string_view text = record[c].text;
      allNumbers = allNumbers && isNumber(text);
      sameLength = sameLength && (seen == 0 || text.size() == length);
      length = text.size();
      ++seen;
    }
    if (seen == 0) {
      continue;
    }
    if (allNumbers) {
      votes += isNumber(header[c].text) ? -1 : 1;
    } else if (sameLength) {
      votes += header[c].text.size() != length ? 1 : -1;
    }
  }
  return votes > 0;
}

} // namespace

std::optional<SniffGuess> sniffSample(std::string_view sample) {
  SniffGuess guess;
  const bool cut = sample.size() > sniffLimit;
  sample = sample.substr(0, sniffLimit);
  const std::size_t mark = byteOrderMarkLength(sample.data(), sample.data() + sample.size());
  guess.byteOrderMark = mark != 0;
  sample.remove_prefix(mark);

  // The separator that fits best; two that fit equally well leave no telling which one the file uses (a file
  // with decimal commas fits `,` too, but only mostly, where `;` fits every record).
  std::optional<Reading> chosen;
  int best = 0;
  bool tie = false;
  for (const char separator : candidates) {
    Reading reading = readSample(sample, separator, cut);
    const int level = fit(reading);
    if (level == 0 || level < best) {
      continue;
    }
    tie = level == best;
    if (level > best) {
      best = level;
      chosen = std::move(reading);
      guess.separator = separator;
    }
  }
  if (tie) {
    return std::nullopt;
  }
  if (!chosen.has_value()) {
    return std::nullopt;
  }
  guess.crLf = chosen->crLfBreaks != 0;
  guess.literalQuotes = chosen->strays != 0;
  guess.headerRow = hasHeader(*chosen);
  return guess;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail

namespace Tarnwick::Vistrelle::Foundation {

std::optional<NQCSVSniffed> NQCSVDialect::sniff(std::string_view sample) {
  const std::optional<detail::SniffGuess> guess = detail::sniffSample(sample);
  if (!guess.has_value()) {
    return std::nullopt;
  }
  NQCSVSniffed sniffed;
  sniffed.dialect.separator = guess->separator;
  sniffed.dialect.lineBreak = guess->crLf ? LineBreak::CrLfAsOne : LineBreak::EachCrAndLf;
  sniffed.dialect.skipByteOrderMark = guess->byteOrderMark;
  sniffed.dialect.quoteInField = guess->literalQuotes ? QuoteInField::Literal : QuoteInField::OpensQuoting;
  sniffed.hasHeaderRow = guess->headerRow;
  return sniffed;
}

} // namespace Tarnwick::Vistrelle::Foundation
