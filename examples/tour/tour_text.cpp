// CSV, numbers and versions: read a CSV file into rows of fields, find the numbers in it, compose it back and
// read that back; then compare a few version pairs.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// UTF-8 to one wchar_t per code point; a malformed byte becomes U+FFFD.
std::wstring fromUtf8(const std::string &bytes) {
  std::wstring text;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t extra = lead < 0x80           ? 0
                              : (lead >> 5) == 0x6  ? 1
                              : (lead >> 4) == 0xE  ? 2
                              : (lead >> 3) == 0x1E ? 3
                                                    : 9;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1FU) : extra == 2 ? (lead & 0x0FU) : (lead & 0x07U);
    bool ok = extra != 9 && i + extra < bytes.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0U) == 0x80U;
      c = (c << 6) | (next & 0x3FU);
    }
    text.push_back(ok ? static_cast<wchar_t>(c) : L'\xFFFD');
    i += ok ? extra + 1 : 1;
  }
  return text;
}

std::string toUtf8(const std::wstring &text) {
  std::string out;
  for (const wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool readFile(const std::string &path, std::string &bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  bytes = content.str();
  return !in.bad();
}

int showFile(tour::Context &t, const std::string &path) {
  std::string bytes;
  if (!readFile(path, bytes)) {
    t.bad("cannot read " + path + " (missing, unreadable or not a file)");
    return 1;
  }
  const NQCSVParser::Table table = NQCSVParser::parse(fromUtf8(bytes));
  std::size_t fields = 0;
  std::size_t numbers = 0;
  double sum = 0;
  std::vector<std::string> examples;
  for (std::size_t r = 0; r < table.size(); ++r) {
    fields += table[r].size();
    for (std::size_t f = 0; f < table[r].size(); ++f) {
      double value = 0;
      if (NQCSVImportHelper::getDouble(table[r][f], value)) {
        ++numbers;
        sum += value;
        t.csvNumbers.push_back(value);
        if (examples.size() < 4) {
          std::ostringstream e;
          e << "row " << r + 1 << " field " << f + 1 << " `" << toUtf8(table[r][f]) << "` = " << value;
          examples.push_back(e.str());
        }
      }
    }
  }
  std::ostringstream summary;
  summary << path << ": " << bytes.size() << " bytes, " << table.size() << " rows, " << fields << " fields, " << numbers
          << " of them numbers (sum " << sum << ")";
  t.line(summary.str());
  for (std::size_t r = 0; r < table.size() && r < 6; ++r) {
    std::string shown;
    for (const auto &field : table[r]) {
      shown += (shown.empty() ? "" : " | ") + toUtf8(field);
    }
    t.line(t.dim("  row " + std::to_string(r + 1) + ": " + shown));
  }
  for (const auto &e : examples) {
    t.line("  number: " + e);
  }
  const std::wstring composed = NQCSVParser::compose(table);
  if (NQCSVParser::parse(composed) == table) {
    t.good("composed back into " + std::to_string(composed.size()) + " code units, which read back as the same table");
    return 0;
  }
  t.bad("the composed text did not read back as the same table");
  return 1;
}

int textSection(tour::Context &t) {
  int failures = 0;
  std::vector<std::string> files{t.programDirectory + "/sample.csv"};
  files.insert(files.end(), t.files.begin(), t.files.end());
  for (const auto &file : files) {
    failures += showFile(t, file);
  }

  const auto crlf = NQCSVParser::parse(L"a,b\r\nc");
  t.line("CR LF is two line breaks: `a,b\\r\\nc` reads as " + std::to_string(crlf.size()) +
         " rows, the middle one a single empty field");

  struct Pair {
    const wchar_t *candidate;
    const wchar_t *current;
    VersionComparison expected;
  };
  static const char *const names[] = {"MajorUpdate", "MinorUpdate",  "PatchUpdate",
                                      "SameVersion", "OlderVersion", "InvalidVersion"};
  for (const Pair &p :
       {Pair{L"2.0", L"1.9", MajorUpdate}, Pair{L"1.3", L"1.2.7", MinorUpdate}, Pair{L"1.2.10", L"1.2.9", PatchUpdate},
        Pair{L"01.2", L"1.2", SameVersion}, Pair{L"1.2", L"1.2.0", OlderVersion}, Pair{L"1.a", L"1.2", InvalidVersion},
        Pair{L"3rc1", L"3", SameVersion}}) {
    const NQVersionComparer comparer(p.candidate, p.current);
    const std::string line = toUtf8(p.candidate) + " against " + toUtf8(p.current) + ": " +
                             names[comparer.getComparison()] + (comparer.isUpdate() ? " (an update)" : "");
    if (comparer.getComparison() == p.expected) {
      t.good(line);
    } else {
      t.bad(line + ", expected " + names[p.expected]);
      ++failures;
    }
  }
  return failures;
}

} // namespace

TARNNQ_TOUR_SECTION(90, "CSV, numbers and versions", textSection)
