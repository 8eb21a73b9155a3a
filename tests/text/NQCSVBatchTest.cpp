// NQCSVReader::nextBatch: the records of the batches, and of next() calls mixed in between, are exactly the rows
// NQCSVTable::parse gives for the whole text (or the same refusal at the same place); the next batch is read while
// the caller holds the one before; the input pulled stays within a few batches.
#include "../support/Gate.h"
#include "TempDir.h"

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/internal/CsvReaderBlock.h>
#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <support/ParallelFrom.h>
#include <support/Rounds.h>

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <istream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

class BatchSeams {
public:
  BatchSeams(std::size_t threshold, std::size_t block) : parallel(threshold) {
    detail::setCsvReaderBlockForTesting(block);
  }
  BatchSeams(const BatchSeams&) = delete;
  BatchSeams& operator=(const BatchSeams&) = delete;
  ~BatchSeams() { detail::setCsvReaderBlockForTesting(0); }

private:
  csvtest::ParallelFrom parallel;
};

using Rows = std::vector<std::vector<std::string>>;

struct BatchOutcome {
  Rows rows;
  std::vector<std::uint64_t> lines; // where each record starts, for the records next() handed out
  bool refused = false;
  NQCSVError::Reason reason{};
  std::size_t line = 0;
  std::size_t column = 0;
};

bool sameEnd(const BatchOutcome& a, const BatchOutcome& b) {
  return a.refused == b.refused && (!a.refused || (a.reason == b.reason && a.line == b.line && a.column == b.column));
}

void noteRefusal(BatchOutcome& outcome, const NQCSVError& error) {
  outcome.refused = true;
  outcome.reason = error.getReason();
  outcome.line = error.getLine();
  outcome.column = error.getColumn();
}

BatchOutcome parsed(const std::string& text, const NQCSVDialect& dialect) {
  BatchSeams serial(std::size_t(-1), 0);
  BatchOutcome outcome;
  try {
    for (const NQCSVTable::Row row : NQCSVTable::parse(text, dialect)) {
      outcome.rows.emplace_back(row.begin(), row.end());
    }
  } catch (const NQCSVError& error) {
    noteRefusal(outcome, error);
  }
  return outcome;
}

// The records next() hands out before the end or a refusal, and the lines on which it says each starts.
BatchOutcome recordByRecord(const std::string& text, const NQCSVDialect& dialect) {
  std::istringstream in(text);
  NQCSVReader reader(in, dialect);
  std::vector<std::string_view> fields;
  BatchOutcome outcome;
  try {
    while (reader.next(fields)) {
      outcome.rows.emplace_back(fields.begin(), fields.end());
      outcome.lines.push_back(reader.getLine());
    }
  } catch (const NQCSVError& error) {
    noteRefusal(outcome, error);
  }
  return outcome;
}

// Reads with batches of random sizes and, now and then, a few records one by one in between.
BatchOutcome batched(NQCSVReader& reader, std::mt19937& random,
                     std::vector<std::pair<std::size_t, std::uint64_t>>& batchLines) {
  BatchOutcome outcome;
  NQCSVTable batch;
  std::vector<std::string_view> fields;
  try {
    for (;;) {
      if (random() % 5 == 0) {
        for (int n = static_cast<int>(random() % 3); n != 0; --n) {
          if (!reader.next(fields)) {
            return outcome;
          }
          outcome.rows.emplace_back(fields.begin(), fields.end());
        }
        continue;
      }
      const std::size_t first = outcome.rows.size();
      if (!reader.nextBatch(batch, 1 + random() % 400)) {
        EXPECT_EQ(batch.getRowCount(), 0U);
        return outcome;
      }
      EXPECT_GT(batch.getRowCount(), 0U);
      batchLines.emplace_back(first, reader.getLine());
      for (const NQCSVTable::Row row : batch) {
        outcome.rows.emplace_back(row.begin(), row.end());
      }
    }
  } catch (const NQCSVError& error) {
    noteRefusal(outcome, error);
  }
  // After a refusal next() goes on from the record after the last one handed out: the records before the refused
  // one, then the same refusal again.
  BatchOutcome again;
  try {
    while (reader.next(fields)) {
      outcome.rows.emplace_back(fields.begin(), fields.end());
    }
  } catch (const NQCSVError& error) {
    noteRefusal(again, error);
  }
  EXPECT_TRUE(sameEnd(again, outcome)) << "next() after the refusal: refused " << again.refused << " at " << again.line
                                       << ":" << again.column;
  return outcome;
}

std::string randomBatchText(std::mt19937& random, std::size_t maxPieces) {
  static const char* const pieces[] = {"a",  "b", ",",        ",",    "\"",  "\"", "\n", "\n",
                                       "\r", " ", "\xC3\xA9", "\x80", "xyz", ";",  "\t", "#"};
  std::uniform_int_distribution<std::size_t> length(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
  std::string text = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  for (std::size_t n = length(random); n != 0; --n) {
    const std::size_t k = pick(random);
    if (k != 11 || random() % 8 == 0) {
      text += k == 12 && random() % 4 == 0 ? std::string(random() % 300, 'y') : pieces[k];
    }
  }
  return text;
}

TEST(NQCSVReaderBatch, HandsOutExactlyTheRecordsOfTheWholeTextUnderEveryDialect) {
  // Each text is read as a stream (in order, one read after another) and as a file opened by its path (a regular
  // file: each batch's bytes are read at their offsets in blocks of the reader's block size, on the arena).
  std::mt19937 random(42);
  tbb::task_arena arena(4);
  const csvtest::TempDir directory;
  const std::string path = directory.path + "/batches.csv";
  int refusals = 0;
  // Shortened (support/Rounds.h), still five long texts and a random setting every other round.
  const int rounds = testsupport::rounds(200);
  for (int round = 0; round != rounds; ++round) {
    const std::string text = randomBatchText(random, round % 10 == 0 ? 2000 : 400);
    csvtest::put(path, text);
    for (const auto lineBreak : {NQCSVDialect::LineBreak::EachCrAndLf, NQCSVDialect::LineBreak::CrLfAsOne}) {
      for (const bool skip : {false, true}) {
        for (const bool strict : {false, true}) {
          NQCSVDialect dialect{lineBreak, skip, strict};
          if (round % 2 == 1) { // the further settings, at random: a separator, the quote rule, comments, a limit
            dialect.separator = ",;\t"[random() % 3];
            dialect.quoteInField =
                random() % 2 == 0 ? NQCSVDialect::QuoteInField::OpensQuoting : NQCSVDialect::QuoteInField::Literal;
            dialect.commentPrefix = random() % 2 == 0 ? '#' : '\0';
            dialect.maxFieldSize = random() % 3 == 0 ? 4 + random() % 60 : 0;
          }
          const BatchOutcome expected = parsed(text, dialect);
          const BatchOutcome records = recordByRecord(text, dialect);
          const std::vector<std::uint64_t>& lines = records.lines;
          for (const bool byPath : {false, true}) {
            SCOPED_TRACE(byPath ? "a file by its path" : "a stream");
            std::vector<std::pair<std::size_t, std::uint64_t>> batchLines;
            const BatchOutcome actual = arena.execute([&] {
              BatchSeams parallel(1, 1 + random() % 16);
              std::istringstream in(text);
              NQCSVReader reader = byPath ? NQCSVReader(path, dialect) : NQCSVReader(in, dialect);
              return batched(reader, random, batchLines);
            });
            ASSERT_TRUE(sameEnd(actual, expected))
                << "round " << round << ": refused " << actual.refused << " at " << actual.line << ":" << actual.column
                << ", expected " << expected.refused << " at " << expected.line << ":" << expected.column;
            if (expected.refused) {
              ++refusals;
              // The batches and the next() calls after the refusal: every record next() hands out, in order.
              ASSERT_EQ(actual.rows, records.rows) << "round " << round;
            } else {
              ASSERT_EQ(actual.rows, expected.rows) << "round " << round;
              for (const auto& [record, line] : batchLines) {
                ASSERT_LT(record, lines.size());
                if (dialect.commentPrefix == 0) {
                  EXPECT_EQ(line, lines[record]) << "the line of a batch's first record, round " << round;
                } else { // the batch's text may start with comment lines before its first record
                  EXPECT_LE(line, lines[record]) << "round " << round;
                  EXPECT_GT(line, record == 0 ? 0 : lines[record - 1]) << "round " << round;
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(refusals, rounds / 4);
}

// A stream of `total` bytes of one-field records that counts what was pulled from it and, once asked for bytes past
// `gateAt`, opens `asked` (and from then on serves them).
class CountingSource : public std::streambuf {
public:
  CountingSource(std::size_t total_, std::size_t gateAt_) : total(total_), gateAt(gateAt_) {}
  std::atomic<std::size_t> served{0};
  testsupport::Gate asked;

protected:
  int_type underflow() override {
    const std::size_t at = served.load();
    if (at >= total) {
      return traits_type::eof();
    }
    if (at >= gateAt) {
      asked.open();
    }
    const std::size_t n = std::min(sizeof buffer, total - at);
    for (std::size_t i = 0; i != n; ++i) {
      buffer[i] = (at + i) % 10 == 9 ? '\n' : static_cast<char>('0' + (at + i) % 10);
    }
    served += n;
    setg(buffer, buffer, buffer + n);
    return traits_type::to_int_type(buffer[0]);
  }

private:
  std::size_t total;
  std::size_t gateAt;
  char buffer[4096];
};

TEST(NQCSVReaderBatch, ReadsTheNextBatchWhileTheCallerHoldsTheLastAndPullsOnlyAFewBatchesAhead) {
  BatchSeams small(std::size_t(-1), 4096);
  const std::size_t batchBytes = 100000;
  CountingSource source(std::size_t(20) << 20, 3 * batchBytes + 3 * 4096); // past what three batches need
  std::istream in(&source);
  NQCSVReader reader(in);
  NQCSVTable batch;
  std::size_t records = 0;
  std::size_t batches = 0;
  while (reader.nextBatch(batch, batchBytes)) {
    ++batches;
    records += batch.getRowCount();
    ASSERT_EQ(batch.getField(0, 0), "012345678");
    // Never more than the batch handed out, the one read ahead, a partial record and a block of the stream.
    EXPECT_LE(source.served.load(), reader.getBytesRead() + 2 * batchBytes + 3 * 4096);
    if (batches == 3) {
      // The fourth batch's bytes are asked for without another call: the reading runs ahead.
      EXPECT_TRUE(source.asked.wait());
    }
  }
  EXPECT_EQ(records, (std::size_t(20) << 20) / 10);
  EXPECT_EQ(reader.getBytesRead(), std::size_t(20) << 20);
  EXPECT_EQ(batch.getRowCount(), 0U);
  EXPECT_FALSE(reader.nextBatch(batch, batchBytes)); // and stays at the end
}

TEST(NQCSVReaderBatch, AFileReadInBatchesGivesItsRecordsAndAMissingOneThrowsNamingIt) {
  EXPECT_THROW(NQCSVReader("/nonexistent-dir/x.csv"), std::system_error);
  std::string text = "h1,h2\n";
  for (int i = 0; i != 5000; ++i) {
    text += std::to_string(i) + ",\"q" + std::to_string(i) + "\r\nx\"\r\n";
  }
  const NQCSVTable whole = NQCSVTable::parse(text, NQCSVDialect::rfc4180());
  std::istringstream in(text);
  NQCSVReader reader(in, NQCSVDialect::rfc4180());
  NQCSVTable batch;
  std::size_t row = 0;
  while (reader.nextBatch(batch, 1000)) {
    for (std::size_t r = 0; r != batch.getRowCount(); ++r, ++row) {
      ASSERT_LT(row, whole.getRowCount());
      ASSERT_EQ(batch.getField(r, 1), whole.getField(row, 1));
    }
  }
  EXPECT_EQ(row, whole.getRowCount());
}

TEST(NQCSVReaderBatch, CountsTheLinesOfLongTextsWhereverTheirLineBreaksFall) {
  // Records of every length up to a few times 64 bytes, a quoted CR LF in some, so that row ends and CR LF pairs
  // fall at every place of the blocks in which a batch's lines are counted: each batch's line is next()'s line for
  // its first record, and so is the line of a record read one by one after the batches.
  std::string text;
  for (int i = 0; i != 3000; ++i) {
    text += std::string(static_cast<std::size_t>(i * 7 % 131), 'x');
    text += i % 5 == 0 ? ",\"a\r\nb\"" : i % 7 == 0 ? ",\r" : "";
    text += i % 3 == 0 ? "\n" : "\r\n";
  }
  tbb::task_arena arena(4);
  for (const NQCSVDialect& dialect : {NQCSVDialect{}, NQCSVDialect::rfc4180()}) {
    const BatchOutcome records = recordByRecord(text, dialect);
    ASSERT_FALSE(records.refused);
    for (const std::size_t bytes : {std::size_t(300), std::size_t(5000), std::size_t(40000)}) {
      SCOPED_TRACE(bytes);
      arena.execute([&] {
        BatchSeams parallel(1, 0);
        std::istringstream in(text);
        NQCSVReader reader(in, dialect);
        NQCSVTable batch;
        std::size_t record = 0;
        while (record < records.lines.size() / 2 && reader.nextBatch(batch, bytes)) {
          ASSERT_LT(record, records.lines.size());
          EXPECT_EQ(reader.getLine(), records.lines[record]) << "record " << record;
          record += batch.getRowCount();
        }
        std::vector<std::string_view> fields;
        ASSERT_TRUE(reader.next(fields));
        EXPECT_EQ(reader.getLine(), records.lines[record]) << "record " << record;
      });
    }
  }
}

TEST(NQCSVReaderBatch, AFileCutWhileReadInBatchesThrowsNamingItAfterOnlyWholeRecords) {
  // The file is truncated on disk after the first batch, far beyond what has been read ahead: the batches before
  // the cut hold the file's first records in order, then the batch that reaches the cut throws, and so does every
  // later call; its end is not taken for the text's. next() then hands out the rest of the whole records.
  std::string text;
  for (int i = 0; i != 20000; ++i) {
    text += std::to_string(i) + ",abcdef\n";
  }
  const csvtest::TempDir directory;
  const std::string path = directory.path + "/cut.csv";
  csvtest::put(path, text);
  const std::size_t cutAt = text.size() / 2 + 3; // inside a record
  const NQCSVTable whole = NQCSVTable::parse(text.substr(0, cutAt));
  for (const std::size_t block : {std::size_t(64), std::size_t(4096)}) { // the reader's window far short of the cut
    SCOPED_TRACE(block);
    csvtest::put(path, text);
    BatchSeams seams(1, block);
    NQCSVReader reader(path);
    NQCSVTable batch;
    ASSERT_TRUE(reader.nextBatch(batch, 4000));
    std::size_t row = batch.getRowCount();
    std::filesystem::resize_file(path, cutAt);
    try {
      while (reader.nextBatch(batch, 4000)) {
        for (std::size_t r = 0; r != batch.getRowCount(); ++r, ++row) {
          ASSERT_LT(row + 1, whole.getRowCount()); // the last one is cut
          ASSERT_EQ(batch.getField(r, 0), whole.getField(row, 0));
        }
      }
      ADD_FAILURE() << "the end of the cut file was taken for the end of the text";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_GT(row, 0U);
    EXPECT_THROW((void)reader.nextBatch(batch, 4000), std::system_error);
    // Record by record after it: every whole record before the cut, then the error again.
    std::vector<std::string_view> fields;
    try {
      for (; reader.next(fields); ++row) {
        ASSERT_LT(row + 1, whole.getRowCount());
        ASSERT_EQ(fields[0], whole.getField(row, 0));
      }
      ADD_FAILURE() << "next() took the cut for the end";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
    }
    EXPECT_EQ(row + 1, whole.getRowCount());
  }
}

} // namespace
