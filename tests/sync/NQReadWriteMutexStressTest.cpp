// Many threads mixing every way of taking NQReadWriteMutex: plain readers and writers, scope locks that upgrade
// and downgrade. Writers fill a table field by field; no reader may ever see a table that is half written, no
// two holders may overlap unless both read, and the upgrade and downgrade results must tell the truth about
// whether a writer came in between.
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

#include <support/Rounds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Tarnwick::Vistrelle::Foundation::NQReadWriteMutex;

namespace {

class ReadWriteStress : public ::testing::Test {
protected:
  // Plain fields: only the mutex keeps them consistent (ThreadSanitizer sees any unguarded access).
  std::array<long, 8> table{};
  long writes = 0;

  NQReadWriteMutex mutex;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<long> failures{0};
  std::atomic<bool> firstFailureTaken{false};
  std::string firstFailure;

  void fail(const char* what) {
    failures.fetch_add(1);
    if (!firstFailureTaken.exchange(true)) {
      firstFailure = what;
    }
  }

  void enterReading() {
    readersInside.fetch_add(1);
    if (writersInside.load() != 0) {
      fail("a reader got in while a writer held the mutex");
    }
  }
  void leaveReading() { readersInside.fetch_sub(1); }
  void enterWriting() {
    if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) {
      fail("a writer got in while someone else held the mutex");
    }
  }
  void leaveWriting() { writersInside.fetch_sub(1); }

  // Returns the table's value; flags a half-written table.
  long readTable() {
    const long first = table[0];
    for (long field : table) {
      if (field != first) {
        fail("a reader saw a half-written table");
      }
    }
    return first;
  }
  void writeTable() {
    const long value = ++writes;
    for (long& field : table) {
      field = value;
    }
  }

  void plainReader(int rounds, bool useTry) {
    for (int i = 0; i < rounds; ++i) {
      if (useTry) {
        while (!mutex.tryLockRead()) {
        }
      } else {
        mutex.lockRead();
      }
      enterReading();
      readTable();
      leaveReading();
      mutex.unlock();
    }
  }

  void plainWriter(int rounds, bool useTry) {
    for (int i = 0; i < rounds; ++i) {
      if (useTry) {
        while (!mutex.tryLockWrite()) {
        }
      } else {
        mutex.lockWrite();
      }
      enterWriting();
      writeTable();
      leaveWriting();
      mutex.unlock();
    }
  }

  // Read, upgrade, write, downgrade, read again.
  void upgradingScope(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      NQReadWriteMutex::ScopeLock scope(mutex, false);
      enterReading();
      const long seen = readTable();
      leaveReading();
      const bool keptHold = scope.upgradeToWriter();
      enterWriting();
      if (keptHold && readTable() != seen) {
        fail("an upgrade that reported no release let a writer in");
      }
      writeTable();
      const long written = writes;
      leaveWriting();
      scope.downgradeToReader();
      enterReading();
      if (readTable() != written) {
        fail("a writer got in between the downgrade and the read");
      }
      leaveReading();
    }
  }

  // Write, downgrade, read: what was written must still be there.
  void downgradingScope(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      NQReadWriteMutex::ScopeLock scope(mutex, true);
      enterWriting();
      writeTable();
      const long written = writes;
      leaveWriting();
      scope.downgradeToReader();
      enterReading();
      if (readTable() != written) {
        fail("a writer got in between the downgrade and the read");
      }
      leaveReading();
    }
  }
};

TEST_F(ReadWriteStress, ReadersNeverSeeAHalfWrittenTableWhileScopeLocksUpgradeAndDowngrade) {
  const int threads = static_cast<int>(std::max(12u, std::thread::hardware_concurrency()));
  // On a slow runner a quarter: ThreadSanitizer sees an unguarded access to the plain fields at once; the full
  // count is for the native runs, where only the checks of what the threads saw can show a fault.
  static const int rounds = testsupport::rounds(100000); // static: the threads read it without a capture
  std::vector<std::thread> pool;
  long expectedWrites = 0;
  for (int t = 0; t < threads; ++t) {
    switch (t % 6) {
    case 0:
      pool.emplace_back([this] { upgradingScope(rounds); });
      expectedWrites += rounds;
      break;
    case 1:
      pool.emplace_back([this] { plainReader(rounds, false); });
      break;
    case 2:
      pool.emplace_back([this] { upgradingScope(rounds); });
      expectedWrites += rounds;
      break;
    case 3:
      pool.emplace_back([this, t] { plainWriter(rounds, t % 12 == 9); });
      expectedWrites += rounds;
      break;
    case 4:
      pool.emplace_back([this, t] { plainReader(rounds, t % 12 == 10); });
      break;
    default:
      pool.emplace_back([this] { downgradingScope(rounds); });
      expectedWrites += rounds;
      break;
    }
  }
  for (auto& thread : pool) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_EQ(writes, expectedWrites);
  EXPECT_TRUE(mutex.tryLockWrite()) << "every hold was given back";
  mutex.unlock();
}

} // namespace
