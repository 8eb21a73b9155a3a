#include <TarnNqUtility/TarnNqUtility.h>

#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  const auto table = NQCSVParser::parse(L"item,price\n\"Gadget, large\",19.99\n");
  double price = 0;
  bool found = NQCSVImportHelper::getDouble(table[1][1], price); // true, 19.99
  std::wstring text = NQCSVParser::compose(table);                // item,price\n"Gadget, large",19.99
  bool same = NQCSVParser::parse(text) == table;                  // true
  NQVersionComparer update(L"1.3", L"1.2.7");                     // getComparison() == MinorUpdate
  bool newer = update.isUpdate();                                 // true
  return found && price == 19.99 && same && newer && update.getComparison() == MinorUpdate ? 0 : 1;
}
