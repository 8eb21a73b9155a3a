#include <TarnNqUtility/TarnNqUtility.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  const auto table = NQCSVParser::parse(L"item,price\n\"Gadget, large\",19.99\n");
  double price = 0;
  bool found = NQCSVImportHelper::getDouble(table[1][1], price); // true, 19.99
  std::wstring text = NQCSVParser::compose(table);               // item,price\n"Gadget, large",19.99
  bool same = NQCSVParser::parse(text) == table;                 // true
  NQVersionComparer update(L"1.3", L"1.2.7");                    // getComparison() == MinorUpdate
  bool newer = update.isUpdate();                                // true

  // A spreadsheet export: UTF-8 with a byte-order mark, CR LF line ends, a header row.
  const std::string csv = "\xEF\xBB\xBFitem,price\r\n\"Gadget, large\",19.99\r\n";
  const NQCSVTable sheet = NQCSVTable::parse(csv, NQCSVDialect::rfc4180()); // 2 rows, fields as string_views
  const std::size_t column = sheet.getColumnIndex("price").value_or(0);     // 1
  double amount = 0;
  bool read = NQCSVImportHelper::readDouble(sheet.getField(1, column), amount); // 19.99 under every locale
  long long count = 0;
  bool counted = NQCSVImportHelper::readInteger("42", count);             // true, 42
  std::string back = NQCSVTable::compose(sheet, NQCSVDialect::rfc4180()); // item,price\r\n"Gadget, large",19.99\r\n
  std::istringstream file(csv); // or NQCSVReader reader("export.csv", NQCSVDialect::rfc4180());
  NQCSVReader reader(file, NQCSVDialect::rfc4180());
  std::vector<std::string_view> fields;
  std::size_t records = 0;
  while (reader.next(fields)) { // progress: reader.getBytesRead() out of reader.getTotalBytes()
    ++records;
  }
  const NQString name = NQString::fromUtf8("Zo\xC3\xAB"); // no std::wstring_convert needed
  std::string utf8 = name.toUtf8();                       // the same bytes back

  const bool textOk = found && price == 19.99 && same && newer && update.getComparison() == MinorUpdate;
  const bool filesOk = sheet.getRowCount() == 2 && column == 1 && read && amount == 19.99 && counted && count == 42 &&
                       back == csv.substr(3) && records == 2 && reader.getLine() == 2 && utf8.size() == 4;
  return textOk && filesOk ? 0 : 1;
}
