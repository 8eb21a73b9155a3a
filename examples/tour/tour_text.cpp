// CSV, numbers and versions: read a CSV file into rows of fields, find the numbers in it, compose it back and
// read that back; import a spreadsheet-style file record by record with a live progress bar; then compare a few
// version pairs.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// A field as UTF-8 for the terminal, line breaks spelled out.
std::string forTerminal(const std::wstring& field) {
  std::string out;
  // Works byte by byte, which is fine for UTF-8: the bytes of a multi-byte character are all 0x80
  // or above and never equal a line break, so they pass through unchanged.
  for (const char c : NQString(field).toUtf8()) {
    out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  }
  return out;
}

// Gives false for a missing path, a folder or a file that cannot be opened, and bytes then keeps
// its old content. The error_code overload turns a failed lookup into false instead of an
// exception.
bool readFile(const std::string& path, std::string& bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream content;
  // An empty file sets the fail state on content, not on in, so it still counts as read and yields
  // empty bytes.
  content << in.rdbuf();
  bytes = content.str();
  return !in.bad();
}

// Returns 0 or 1 for the caller to add up. The verdict rests on the round trip at the end; the
// counts, sum and examples are for show, though the numbers found are also appended to
// t.csvNumbers, file after file.
int showFile(tour::Context& t, const std::string& path) {
  std::string bytes;
  if (!readFile(path, bytes)) {
    t.bad("cannot read " + path + " (missing, unreadable or not a file)");
    return 1;
  }
  std::wstring text;
  try {
    const NQString decoded = NQString::fromUtf8(bytes); // locale-free, no std::wstring_convert
    // Copies by length, so a zero code unit inside the text does not end the copy early.
    text.assign(decoded.getWString(), decoded.getLength());
  } catch (const std::range_error&) {
    t.bad(path + " is not UTF-8");
    return 1;
  }
  const NQCSVParser::Table table = NQCSVParser::parse(text);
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
        // Counting and summing go on for all numbers, but only the first four are kept as
        // examples. Rows and fields are shown counting from 1.
        if (examples.size() < 4) {
          std::ostringstream e;
          e << "row " << r + 1 << " field " << f + 1 << " `" << forTerminal(table[r][f]) << "` = " << value;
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
    for (const auto& field : table[r]) {
      shown += (shown.empty() ? "" : " | ") + forTerminal(field);
    }
    t.line(t.dim("  row " + std::to_string(r + 1) + ": " + shown));
  }
  for (const auto& e : examples) {
    t.line("  number: " + e);
  }
  // Compares tables and not texts, because quoting may differ between the file and the composed
  // form without changing a single field.
  const std::wstring composed = NQCSVParser::compose(table);
  if (NQCSVParser::parse(composed) == table) {
    t.good("composed back into " + std::to_string(composed.size()) + " code units, which read back as the same table");
    return 0;
  }
  t.bad("the composed text did not read back as the same table");
  return 1;
}

// ---- Importing a file as a spreadsheet program writes it: UTF-8 with a byte-order mark, CR LF line ends, a
// header row, quoted fields with line breaks inside. NQCSVReader reads it record by record inside an
// NQIncrementalTask, whose progress is the share of the file's bytes read so far.

std::string writeSpreadsheetFile(std::size_t rows) {
  // The process id in the name keeps tours running at the same time from overwriting each other's
  // file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tarnnq-tour-" + std::to_string(::getpid()) + ".csv");
  // Binary mode, so that the CR LF pairs written below reach the file exactly as spelled.
  std::ofstream out(path, std::ios::binary);
  out << "\xEF\xBB\xBFOrder,Customer,Amount,Quantity,Comment\r\n";
  for (std::size_t r = 1; r <= rows; ++r) {
    out << "SO-" << 100000 + r << "," << (r % 3 == 0 ? "\"M\xC3\xBCller, Anna\"" : "Lee Kim") << "," << (r % 997) << "."
        << (r % 10) << (r % 7) << "," << (r % 12) + 1 << ","
        << (r % 5 == 0 ? "\"Please call first.\r\nGate code \"\"42\"\"\"" : "") << "\r\n";
  }
  return path.string();
}

// The constructor opens the reader, so the file must be written completely before a task is made.
// The result members have no lock: doWork fills them on the worker's thread, and the caller reads
// them after joining it.
class ImportTask : public NQIncrementalTask {
public:
  explicit ImportTask(const std::string& path) : reader(path, NQCSVDialect::rfc4180()) {}

  void doWork() override {
    std::vector<std::string_view> fields;
    // The header uses up one turn, so the first batch holds 499 records. With 20000 rows, 40 calls
    // read the header and 19999 records, and the 41st reads the last one and meets the end.
    for (int n = 0; n < 500; ++n) { // one increment: a batch of records, then the task may be cancelled
      if (!reader.next(fields)) {
        finished = true;
        return;
      }
      if (reader.getLine() == 1) {
        // Without a match amountColumn keeps its starting value; if the name occurred twice, the
        // last one would win. In the file written above, "Amount" gives index 2.
        for (std::size_t f = 0; f < fields.size(); ++f) {
          amountColumn = fields[f] == "Amount" ? f : amountColumn;
        }
        continue;
      }
      ++records;
      double amount = 0;
      // A row too short to have the column, or an amount that is no number, still counts as a
      // record but adds nothing to the total.
      if (amountColumn < fields.size() && NQCSVImportHelper::readDouble(fields[amountColumn], amount)) {
        total += amount;
      }
      if (fields.size() == 5 && fields[4].find('\n') != std::string_view::npos && multiLineAt == 0) {
        multiLineAt = reader.getLine();
      }
    }
  }
  // doWork returns nothing, so the end is reported here. The factor 99 keeps 100 for the moment
  // when next has returned false: half the bytes give 49, all of them 99.
  int computeProgress() override {
    if (finished || reader.getTotalBytes() == 0) {
      return finished ? 100 : 0;
    }
    return static_cast<int>(reader.getBytesRead() * 99 / reader.getTotalBytes());
  }

  NQCSVReader reader;
  // The largest std::size_t means "no such column": it is never below fields.size(), so doWork
  // needs no separate flag.
  std::size_t amountColumn = static_cast<std::size_t>(-1);
  std::size_t records = 0;
  double total = 0;
  std::uint64_t multiLineAt = 0;
  bool finished = false;
};

// Needs 0 to 100: beyond that a negative count would become a huge std::size_t and the string
// constructor would throw. 50 gives 15 marks and 15 spaces.
std::string progressBar(int percent) {
  constexpr int width = 30;
  const int filled = percent * width / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + std::to_string(percent) + "%";
}

int importSpreadsheet(tour::Context& t) {
  const std::size_t rows = t.quick ? 20000 : 400000;
  const std::string path = writeSpreadsheetFile(rows);
  int failures = 0;
  double readerTotal = 0; // what the reader-based import summed, to compare the typed column with
  {
    ImportTask task(path);
    t.line("importing " + std::to_string(task.reader.getTotalBytes()) +
           " bytes written as a spreadsheet program writes them (byte-order mark, CR LF, header, quoted line "
           "breaks), with NQCSVReader inside an incremental task:");
    NQIncrementalTaskThreadWorker worker(task);
    NQThread thread(&worker);
    thread.start();
    int lastQuarter = -1;
    for (;;) {
      const NQIncrementalTask::Status status = task.getStatus();
      const int percent = task.getProgress();
      if (t.colour) {
        t.out << "\r  " << progressBar(percent) << std::flush;
      } else if (percent / 25 != lastQuarter) {
        lastQuarter = percent / 25;
        t.line("  " + progressBar(percent));
      }
      if (status != NQIncrementalTask::Status::InProgress) {
        break;
      }
      NQThread::sleep(t.quick ? 1 : 10);
    }
    thread.join();
    readerTotal = task.total;
    if (t.colour) {
      t.out << '\n';
    }
    std::ostringstream result;
    result << task.records << " records under the header, Amount in column " << task.amountColumn + 1 << ", total "
           << task.total << "; the first comment with a line break starts on line " << task.multiLineAt;
    if (task.getStatus() == NQIncrementalTask::Status::Completed && task.records == rows && task.multiLineAt == 6) {
      t.good(result.str());
    } else {
      t.bad(result.str());
      ++failures;
    }
  }
  // The same file as one compact table, read on every core, and its Amount column as numbers, converted on
  // every core: the form for a file that fits in memory when its text is wanted too.
  const NQCSVTable table = NQCSVTable::readFile(path, NQCSVDialect::rfc4180());
  const auto customer = table.getColumnIndex("Customer");
  const auto amountAt = table.getColumnIndex("Amount");
  const NQCSVColumn<double> amounts = table.readDoubleColumn(amountAt.value_or(0), 1); // row 0 is the header
  double columnTotal = 0;
  for (const double amount : amounts.getValues()) { // 0 where a row holds no number
    columnTotal += amount;
  }
  // Only the numbers: the column straight from the file, on every core, without the table's text and index (the
  // fastest form for a file that fits in memory).
  double straightTotal = 0;
  for (const double amount :
       NQCSVTable::readFileDoubleColumn(path, amountAt.value_or(0), 1, NQCSVDialect::rfc4180()).getValues()) {
    straightTotal += amount;
  }
  std::ostringstream compact;
  compact << "NQCSVTable::readFile: " << table.getRowCount() << " rows in " << table.getMemoryUsage() / 1024
          << " KiB for " << std::filesystem::file_size(path) / 1024 << " KiB of file; Customer is column "
          << (customer ? std::to_string(*customer + 1) : std::string("?")) << ", row 3 holds `"
          << (customer ? std::string(table.getField(3, *customer)) : std::string())
          << "`; Amount as a typed column: " << amounts.getValidCount() << " numbers, total " << columnTotal
          << "; straight from the file (readFileDoubleColumn): total " << straightTotal;
  if (customer && amountAt && table.getRowCount() == rows + 1 && amounts.getValidCount() == rows &&
      columnTotal == readerTotal && straightTotal == readerTotal) {
    t.good(compact.str());
  } else {
    t.bad(compact.str());
    ++failures;
  }
  std::remove(path.c_str());

  // A strict reading names the place of what the lenient one would quietly repair.
  try {
    NQCSVParser::parse(L"id,name\r\n1,\"Lee\" Kim\r\n", NQCSVDialect{NQCSVDialect::LineBreak::CrLfAsOne, true, true});
    t.bad("a strict reading accepted text after a closing quote");
    ++failures;
  } catch (const NQCSVError& e) {
    t.good(std::string("strict: ") + e.what());
  }
  double number = 0;
  const bool period = NQCSVImportHelper::readDouble("1234.5", number);
  const bool comma = NQCSVImportHelper::readDouble("1,5", number);
  const std::string numbers = std::string("readDouble reads \"1234.5\" ") + (period ? "as a number" : "as no number") +
                              " and \"1,5\" " + (comma ? "as a number" : "as no number") + ", under every locale";
  if (period && !comma) {
    t.good(numbers);
  } else {
    t.bad(numbers);
    ++failures;
  }
  return failures;
}

int textSection(tour::Context& t) {
  int failures = 0;
  std::vector<std::string> files{t.programDirectory + "/sample.csv"};
  files.insert(files.end(), t.files.begin(), t.files.end());
  for (const auto& file : files) {
    failures += showFile(t, file);
  }

  // By default CR ends the first row and LF ends an empty second one, giving 3 rows; taken as one
  // break they give 2. Both counts are only printed and cannot fail the section.
  const auto crlf = NQCSVParser::parse(L"a,b\r\nc");
  t.line("CR LF is two line breaks: `a,b\\r\\nc` reads as " + std::to_string(crlf.size()) +
         " rows, the middle one a single empty field; under NQCSVDialect::rfc4180() it reads as " +
         std::to_string(NQCSVParser::parse(L"a,b\r\nc", NQCSVDialect::rfc4180()).size()));
  failures += importSpreadsheet(t);

  struct Pair {
    const wchar_t* candidate;
    const wchar_t* current;
    VersionComparison expected;
  };
  // Indexed by the VersionComparison value, so the order here must match that of the enumerators.
  static const char* const names[] = {"MajorUpdate", "MinorUpdate",  "PatchUpdate",
                                      "SameVersion", "OlderVersion", "InvalidVersion"};
  // The pairs fix the finer rules: parts compare as numbers (10 is above 9), leading zeros do not
  // matter, a missing part ranks below a 0, and letters after digits are ignored while a part
  // without digits is invalid.
  for (const Pair& p :
       {Pair{L"2.0", L"1.9", MajorUpdate}, Pair{L"1.3", L"1.2.7", MinorUpdate}, Pair{L"1.2.10", L"1.2.9", PatchUpdate},
        Pair{L"01.2", L"1.2", SameVersion}, Pair{L"1.2", L"1.2.0", OlderVersion}, Pair{L"1.a", L"1.2", InvalidVersion},
        Pair{L"3rc1", L"3", SameVersion}}) {
    const NQVersionComparer comparer(p.candidate, p.current);
    const std::string line = NQString(p.candidate).toUtf8() + " against " + NQString(p.current).toUtf8() + ": " +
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
