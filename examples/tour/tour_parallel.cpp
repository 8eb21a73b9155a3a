// Parallel loop and reader-writer lock: a computation over a list of numbers spread over all cores, and readers
// and writers sharing a table under NQReadWriteMutex.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Some work per number: a few steps of Newton's method for its square root.
double refine(double x) {
  double r = x > 1 ? x / 2 : 1;
  for (int i = 0; i < 20; ++i) {
    r = 0.5 * (r + x / r);
  }
  return r;
}

int parallelLoop(tour::Context& t) {
  const std::size_t count = t.quick ? 200000 : 2000000;
  std::vector<double> numbers(count);
  std::uint64_t seed = 42;
  for (double& n : numbers) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    n = static_cast<double>(seed >> 40) / 1000.0; // 0 to about 16.7 million
  }

  std::vector<double> parallelRoots(count);
  NQParallelWorker::paralell_for(0, 1000, [](std::size_t) {}); // the first loop also starts oneTBB's threads
  auto start = std::chrono::steady_clock::now();
  NQParallelWorker::paralell_for(0, count, [&](std::size_t i) { parallelRoots[i] = refine(numbers[i]); });
  const double parallelMs = millisecondsSince(start);
  std::vector<double> inlineRoots(count);
  start = std::chrono::steady_clock::now();
  // The template form: the per-index loop is compiled here, one call through the library per piece.
  NQParallelWorker::parallel_for(0, count, [&](std::size_t i) { inlineRoots[i] = refine(numbers[i]); });
  const double inlineMs = millisecondsSince(start);

  std::vector<double> serialRoots(count);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    serialRoots[i] = refine(numbers[i]);
  }
  const double serialMs = millisecondsSince(start);

  std::size_t wrong = 0;
  double worstError = 0;
  for (std::size_t i = 0; i < count; ++i) {
    wrong += parallelRoots[i] != serialRoots[i] || inlineRoots[i] != serialRoots[i] ? 1 : 0;
    worstError = std::max(worstError, std::fabs(parallelRoots[i] * parallelRoots[i] - numbers[i]) / (numbers[i] + 1));
  }
  std::ostringstream s;
  s << "square roots of " << count << " generated numbers: paralell_for " << static_cast<long>(parallelMs)
    << " ms, parallel_for (inline template) " << static_cast<long>(inlineMs) << " ms, serial loop "
    << static_cast<long>(serialMs) << " ms on " << std::thread::hardware_concurrency() << " cores; " << wrong
    << " results differ from the serial loop, worst relative error " << worstError;
  if (wrong == 0 && worstError < 1e-9) {
    t.good(s.str());
  } else {
    t.bad(s.str());
    return 1;
  }

  int calls = 0;
  NQParallelWorker::paralell_for(7, 3, [&](std::size_t) { ++calls; });
  if (calls != 0) {
    t.bad("a reversed range [7, 3) made calls");
    return 1;
  }
  t.good("a reversed range [7, 3) makes no call");
  return 0;
}

// Stock in four stores; moving units between stores never changes the total, so a reader that ever sees a total
// other than the starting one has seen a half-done move.
int sharedTable(tour::Context& t) {
  NQReadWriteMutex mutex;
  std::map<std::string, long> stock{{"Aberdeen", 1000}, {"Bergen", 1000}, {"Cork", 1000}, {"Dundee", 1000}};
  const long total = 4000;
  const int moves = t.quick ? 2000 : 20000;
  std::atomic<bool> writing{true};
  std::atomic<long> reads{0};
  std::atomic<long> badReads{0};
  std::atomic<long> upgrades{0};

  auto reader = [&] {
    while (writing.load()) {
      NQReadWriteMutex::ScopeLock scope(mutex, false);
      long sum = 0;
      for (const auto& row : stock) {
        sum += row.second;
      }
      reads.fetch_add(1);
      badReads.fetch_add(sum == total ? 0 : 1);
    }
  };
  // Moves a unit from one store to the next; with plain lockWrite, or by upgrading a scope lock that has read.
  auto writer = [&](bool upgrading) {
    for (int i = 0; i < moves; ++i) {
      auto move = [&] {
        auto from = stock.begin();
        std::advance(from, i % 4);
        auto to = stock.begin();
        std::advance(to, (i + 1) % 4);
        if (from->second > 0) {
          --from->second;
          ++to->second;
        }
      };
      if (upgrading) {
        NQReadWriteMutex::ScopeLock scope(mutex, false);
        scope.upgradeToWriter(); // whether or not the hold was kept, the move reads the table afresh
        move();
        upgrades.fetch_add(1);
      } else {
        mutex.lockWrite();
        move();
        mutex.unlock();
      }
    }
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back(reader);
  }
  std::thread plainWriter(writer, false);
  std::thread upgradingWriter(writer, true);
  plainWriter.join();
  upgradingWriter.join();
  writing.store(false);
  for (auto& thread : readers) {
    thread.join();
  }

  mutex.lockRead();
  long sum = 0;
  for (const auto& row : stock) {
    sum += row.second;
  }
  mutex.unlock();
  std::ostringstream s;
  s << "3 readers and 2 writers (" << moves << " moves with lockWrite, " << upgrades.load()
    << " through an upgraded ScopeLock): " << reads.load() << " reads, " << badReads.load()
    << " saw a half-done move; total stock " << sum << " (expected " << total << ")";
  if (badReads.load() == 0 && sum == total) {
    t.good(s.str());
    return 0;
  }
  t.bad(s.str());
  return 1;
}

int parallelSection(tour::Context& t) { return parallelLoop(t) + sharedTable(t); }

} // namespace

TARNNQ_TOUR_SECTION(40, "Parallel loop and reader-writer lock", parallelSection)

namespace {

// After the CSV section: the numbers it read, summed by a parallel loop into a total guarded by a spin lock.
int csvNumbersInParallel(tour::Context& t) {
  const std::vector<double>& numbers = t.csvNumbers;
  if (numbers.empty()) {
    t.line("the CSV section found no numbers to add up");
    return 0;
  }
  NQSpinMutex lock;
  double total = 0;
  NQParallelWorker::paralell_for(0, numbers.size(), [&](std::size_t i) {
    std::lock_guard<NQSpinMutex> guard(lock);
    total += numbers[i];
  });
  double serial = 0;
  for (double n : numbers) {
    serial += n;
  }
  std::ostringstream s;
  s << "the " << numbers.size() << " numbers the CSV section read add up to " << total
    << " in a parallel loop (serial sum " << serial << ")";
  // Addition order differs between the loops, so allow for rounding.
  if (std::fabs(total - serial) <= 1e-9 * (std::fabs(serial) + 1)) {
    t.good(s.str());
    return 0;
  }
  t.bad(s.str());
  return 1;
}

} // namespace

TARNNQ_TOUR_SECTION(95, "Parallel loop over the CSV numbers", csvNumbersInParallel)
