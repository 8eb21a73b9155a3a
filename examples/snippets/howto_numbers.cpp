// docs/howto-import.md: numbers from a CSV file on every core, for a file that fits in memory and for one that
// may not.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

namespace {

std::string writeSample(int rows) {
  const auto name = "tarnnq-howto-numbers-" + std::to_string(::getpid()) + ".csv";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream out(path, std::ios::binary);
  out << "Item,Amount,Note\n";
  for (int r = 1; r <= rows; ++r) {
    out << "item " << r << "," << r << ".25," << (r % 100 == 0 ? "\"two\nlines\"" : "n/a") << "\n";
  }
  return path;
}

// A file that fits in memory: read it whole on every core, then convert one column on every core.
double sumInMemory(const std::string& path) {
  const NQCSVTable table = NQCSVTable::readFile(path);                   // parallel pieces, straight into the table
  const std::size_t amount = table.getColumnIndex("Amount").value();     // the header row names the columns
  const NQCSVColumn<double> amounts = table.readDoubleColumn(amount, 1); // from row 1: skip the header
  if (const auto bad = amounts.getFirstInvalidRow()) {
    std::printf("row %zu holds no number in Amount\n", *bad);
  }
  double sum = 0;
  for (const double value : amounts.getValues()) { // 0 where a row held no number
    sum += value;
  }
  return sum;
}

// Only the numbers of a file that fits in memory: the column straight from the file, on every core, without
// building the table.
double sumStraightFromFile(const std::string& path) {
  NQCSVReader header(path);
  std::vector<std::string_view> names;
  if (!header.next(names)) { // the header row names the columns
    return 0;
  }
  const auto amount = static_cast<std::size_t>(std::find(names.begin(), names.end(), "Amount") - names.begin());
  const NQCSVColumn<double> amounts = NQCSVTable::readFileDoubleColumn(path, amount, 1); // from row 1 on
  double sum = 0;
  for (const double value : amounts.getValues()) { // 0 where a row held no number, as in the table's column
    sum += value;
  }
  return sum;
}

// A file of any size: batches of about 64 MiB, the next one read and parsed while this one is summed.
double sumInBatches(const std::string& path) {
  NQCSVReader reader(path);
  NQCSVTable batch;
  std::size_t amount = 0;
  bool first = true;
  double sum = 0;
  while (reader.nextBatch(batch, std::size_t(64) << 20)) {
    if (first) {
      amount = batch.getColumnIndex("Amount").value(); // the first batch starts with the header
    }
    for (const double value : batch.readDoubleColumn(amount, first ? 1 : 0).getValues()) {
      sum += value;
    }
    first = false;
  }
  return sum;
}

} // namespace

int main() {
  const std::string path = writeSample(20000);
  const double whole = sumInMemory(path);
  const double batched = sumInBatches(path);
  const double straight = sumStraightFromFile(path);
  std::filesystem::remove(path);
  std::printf("sum %.2f in memory, %.2f in batches, %.2f straight from the file\n", whole, batched, straight);
  return whole == batched && whole == straight && whole == 20000.0 * 20001.0 / 2 + 20000 * 0.25 ? 0 : 1;
}
