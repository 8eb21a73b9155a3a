// Records written through NQCSVWriter read back, through NQCSVTable::parse and NQCSVReader (fed in pieces of a
// few bytes) under the same dialect, as exactly the records with fields; under CR LF line breaks the text is
// NQCSVTable::compose's byte for byte; under every separator, quote rule and comment prefix. The input is the
// records: byte 0x1E ends a record, 0x1F a field, every other byte (separators, quotes, CR, LF, a byte-order mark)
// is field text.
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/NQCSVWriter.h>
#include <TarnNqUtility/text/internal/CsvReaderBlock.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte chooses the dialect (strictness matters only to the reading back), the second the size of the
  // reader's reads (1 to 32 bytes).
  NQCSVDialect dialect{(data[0] & 1) != 0 ? NQCSVDialect::LineBreak::CrLfAsOne : NQCSVDialect::LineBreak::EachCrAndLf,
                       (data[0] & 2) != 0, (data[0] & 4) != 0};
  dialect.separator = ",;\t|"[(data[0] >> 3) & 3];
  dialect.quoteInField =
      (data[0] & 32) != 0 ? NQCSVDialect::QuoteInField::Literal : NQCSVDialect::QuoteInField::OpensQuoting;
  dialect.commentPrefix = (data[0] & 64) != 0 ? '#' : '\0';
  detail::setCsvReaderBlockForTesting(1 + (data[1] & 31));
  std::vector<std::vector<std::string>> records(1);
  records.back().emplace_back();
  for (std::size_t i = 2; i != size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\x1E') {
      records.emplace_back(); // a record of no fields until a field byte comes
    } else if (c == '\x1F') {
      records.back().emplace_back();
    } else {
      if (records.back().empty()) {
        records.back().emplace_back();
      }
      records.back().back().push_back(c);
    }
  }

  std::ostringstream out;
  NQCSVWriter writer(out, dialect);
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string_view> fields;
  for (const std::vector<std::string>& record : records) {
    fields.assign(record.begin(), record.end());
    writer.write(fields);
    if (!record.empty()) {
      expected.push_back(record);
    }
  }
  writer.close();
  const std::string text = out.str();
  if (writer.getBytesWritten() != text.size()) {
    __builtin_trap();
  }

  const NQCSVTable table = NQCSVTable::parse(text, dialect); // a strict reading refuses nothing written
  if (table.getRowCount() != expected.size()) {
    __builtin_trap();
  }
  std::istringstream in(text);
  NQCSVReader reader(in, dialect);
  for (std::size_t r = 0; r != expected.size(); ++r) {
    if (!reader.next(fields) || fields.size() != expected[r].size() || table.getFieldCount(r) != expected[r].size()) {
      __builtin_trap();
    }
    for (std::size_t f = 0; f != fields.size(); ++f) {
      if (fields[f] != expected[r][f] || table.getField(r, f) != expected[r][f]) {
        __builtin_trap();
      }
    }
  }
  if (reader.next(fields)) {
    __builtin_trap();
  }
  if (dialect.lineBreak == NQCSVDialect::LineBreak::CrLfAsOne && NQCSVTable::compose(table, dialect) != text) {
    __builtin_trap();
  }
  detail::setCsvReaderBlockForTesting(0);
  return 0;
}
