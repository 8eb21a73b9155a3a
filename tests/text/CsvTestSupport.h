#pragma once

// Readable names for texts and tables in test output: LF, CR, NUL, quotes and non-ASCII code units are spelled
// out so a failing row shows what it held.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <cstdio>
#include <string>
#include <vector>

namespace csvtest {

using Tarnwick::Vistrelle::Foundation::NQCSVParser;

inline std::string show(const std::wstring &text) {
  std::string out = "`";
  for (const wchar_t c : text) {
    if (c == L'\n') {
      out += "\\n";
    } else if (c == L'\r') {
      out += "\\r";
    } else if (c == L'\0') {
      out += "\\0";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "<U+%04X>", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "`";
}

inline std::string show(const NQCSVParser::Table &table) {
  if (table.empty()) {
    return "no rows";
  }
  std::string out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    out += (r == 0 ? "" : "; ") + std::string("row ") + std::to_string(r + 1) + ":";
    if (table[r].empty()) {
      out += " (no fields)";
    }
    for (std::size_t f = 0; f < table[r].size(); ++f) {
      out += (f == 0 ? " " : ", ") + (table[r][f].empty() ? std::string("(empty)") : show(table[r][f]));
    }
  }
  return out;
}

// The rows of a compact table as owned strings.
inline std::vector<std::vector<std::string>> rowsOf(const Tarnwick::Vistrelle::Foundation::NQCSVTable& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto row : table) {
    std::vector<std::string>& out = rows.emplace_back();
    for (const std::string_view field : row) {
      out.emplace_back(field);
    }
  }
  return rows;
}

// Every combination of the dialect's settings.
inline std::vector<Tarnwick::Vistrelle::Foundation::NQCSVDialect> everyDialect() {
  using Tarnwick::Vistrelle::Foundation::NQCSVDialect;
  std::vector<NQCSVDialect> all;
  for (const NQCSVDialect::LineBreak lineBreak :
       {NQCSVDialect::LineBreak::EachCrAndLf, NQCSVDialect::LineBreak::CrLfAsOne}) {
    for (const bool skip : {false, true}) {
      for (const bool strict : {false, true}) {
        all.push_back(NQCSVDialect{lineBreak, skip, strict});
      }
    }
  }
  return all;
}

} // namespace csvtest
