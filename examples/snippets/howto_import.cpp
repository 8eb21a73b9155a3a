// docs/howto-import.md: importing a CSV file in a background task with progress, cancellation and errors.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

// A file as a spreadsheet program writes it: byte-order mark, CR LF, a header row, a quoted line break.
std::string writeSample() {
  const auto name = "tarnnq-howto-import-" + std::to_string(::getpid()) + ".csv";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream out(path, std::ios::binary);
  out << "\xEF\xBB\xBFItem,Amount,Note\r\n";
  for (int r = 1; r <= 5000; ++r) {
    out << "item " << r << "," << r << ".25," << (r % 100 == 0 ? "\"two\r\nlines\"" : "") << "\r\n";
  }
  return path;
}

// A file from elsewhere: guess its dialect from its first 64 KiB, then read it with what was guessed.
std::size_t countWithGuessedDialect(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string sample(64 * 1024, '\0');
  file.read(sample.data(), static_cast<std::streamsize>(sample.size()));
  sample.resize(static_cast<std::size_t>(file.gcount()));
  const std::optional<NQCSVSniffed> guess = NQCSVDialect::sniff(sample);
  if (!guess) {
    return 0; // no safe guess: ask the user, or read with a dialect you know
  }
  NQCSVReader reader(path, guess->dialect); // separator, line break, byte-order mark, quote rule
  if (guess->hasHeaderRow) {
    reader.readHeader(); // the first record names the columns
  }
  const std::optional<std::size_t> amount = reader.getColumnIndex("Amount"); // none without a header
  std::vector<std::string_view> fields;
  std::size_t records = 0;
  while (reader.next(fields)) {
    records += amount && *amount < fields.size() ? 1 : 0;
  }
  return records;
}

class ImportTask : public NQIncrementalTask {
public:
  // Opening the file throws std::system_error naming the path: before any thread is involved.
  ImportTask(const std::string& path, const NQCSVDialect& dialect) : reader(path, dialect) {}

  void doWork() override { // one increment: a batch of records; the task can be cancelled between two
    try {
      for (int n = 0; n < 1000 && !done; ++n) {
        done = !reader.next(fields); // views into the reader's window, valid until the next call
        if (!done) {
          take();
        }
      }
    } catch (const NQCSVError& refused) { // a strict dialect refused the text
      error = refused.what();
      setStatus(Status::Failed);
    } catch (const std::exception& failed) { // a read failed (std::system_error naming the path), or memory ran out
      error = failed.what();                 // hooks must not throw on a thread: that would end the process
      setStatus(Status::Failed);
    }
  }
  int computeProgress() override { // 100 completes the task, so the last percent waits for the end of the text
    if (done) {
      return 100;
    }
    const auto total = reader.getTotalBytes(); // 0 when the size is unknown (a pipe)
    return total == 0 ? 0 : static_cast<int>(reader.getBytesRead() * 99 / total);
  }

  double sum = 0;
  std::size_t records = 0;
  std::size_t badNumbers = 0;
  std::string error;

private:
  void take() {
    if (reader.getLine() == 1) { // the header row names the columns
      for (std::size_t f = 0; f < fields.size(); ++f) {
        amountColumn = fields[f] == "Amount" ? f : amountColumn;
      }
      return;
    }
    ++records;
    double amount = 0;
    // readDouble reads "1234.5" the same way in every locale; getDouble would follow the user's locale.
    if (amountColumn < fields.size() && NQCSVImportHelper::readDouble(fields[amountColumn], amount)) {
      sum += amount;
    } else {
      ++badNumbers;
    }
  }

  NQCSVReader reader;
  std::vector<std::string_view> fields;
  std::size_t amountColumn = static_cast<std::size_t>(-1);
  bool done = false;
};

int main() {
  const std::string path = writeSample();
  NQCSVDialect dialect = NQCSVDialect::rfc4180(); // CR LF as one line break, the byte-order mark skipped
  dialect.strict = true;                          // refuse broken quoting instead of repairing it
  int result = 1;
  try {
    ImportTask task(path, dialect);
    NQIncrementalTaskThreadWorker worker(task); // borrows the task
    NQThread thread(&worker);
    thread.start();
    while (task.peekStatus() == NQIncrementalTask::Status::InProgress) {
      std::printf("\r%3d%%", task.peekProgress()); // peeks never wait for the increment under way
      NQThread::sleep(1);
      // A "Cancel" button would call task.cancel() (or thread.stop()): the loop ends after the current batch.
    }
    thread.join();
    std::printf("\r%zu records, sum %.2f, %zu fields without a number\n", task.records, task.sum, task.badNumbers);
    if (task.getStatus() == NQIncrementalTask::Status::Failed) {
      std::printf("failed: %s\n", task.error.c_str()); // "CSV text refused at line L, column C: ...", or a read error
    } else {
      result = task.records == 5000 && countWithGuessedDialect(path) == 5000 ? 0 : 1;
    }
  } catch (const std::system_error& e) { // the file could not be opened or read
    std::printf("cannot import: %s\n", e.what());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored); // once the reader has closed it: Windows keeps an open file
  return result;
}
