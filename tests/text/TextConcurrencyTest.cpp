/*
 * Runs CSV parsing, composing, number reading and version comparison on four threads at once and
 * compares every round with results worked out beforehand on a single thread. The threads only
 * read the shared inputs and count mismatches; the verdict is given after all of them have been
 * joined.
 */
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// The text operations keep no shared state: threads calling them at once all get the answers one thread gets.
// (Run under ThreadSanitizer, this also shows they touch nothing shared.)
TEST(TextOperations, GiveTheSameAnswersOnManyThreadsAtOnce) {
  // Mixes a quoted comma, doubled quotes, an exponent, a hexadecimal number and both line endings.
  const std::wstring text = L"id,price,note\n1,2.50,\"a, b\"\n2,-0.25e2,\"say \"\"hi\"\"\"\n3,0x1A,x\r\n";
  const NQCSVParser::Table expected = NQCSVParser::parse(text);
  const std::wstring composed = NQCSVParser::compose(expected);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by reference is sound because the joins below come before any of these locals is
    // destroyed.
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const NQCSVParser::Table table = NQCSVParser::parse(text);
        double sum = 0;
        for (const auto &row : table) {
          for (const auto &field : row) {
            double value = 0;
            if (NQCSVImportHelper::getDouble(field, value)) {
              sum += value;
            }
          }
        }
        // The terms are the numeric fields row by row: 1, 2.50 and 2, -0.25e2, then 3 and 0x1A,
        // giving 9.5. Headers and notes are refused as numbers and add nothing. Each term is exact
        // in binary, so == is dependable here.
        const bool right = table == expected && NQCSVParser::compose(table) == composed &&
                           sum == 1 + 2.5 + 2 - 25 + 3 + 26 &&
                           NQVersionComparer(L"1.3", L"1.2.7").getComparison() == MinorUpdate;
        if (!right) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
