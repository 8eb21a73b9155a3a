// Exclusive locks: threads counting into a plain integer under NQMutex and under NQSpinMutex, and two threads
// taking both locks at once, in opposite orders, through std::scoped_lock.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

template <typename Lock>
int countUnder(tour::Context& t, const char* name) {
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  const long perThread = t.quick ? 20000 : 200000;
  Lock lock;
  long counter = 0; // a plain integer: only the lock keeps it right
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (long n = 0; n < perThread; ++n) {
        std::lock_guard<Lock> guard(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : pool) {
    thread.join();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  std::ostringstream s;
  s << threads << " threads x " << perThread << " increments under " << name << " = " << counter << " (expected "
    << threads * perThread << ") in " << static_cast<long>(ms) << " ms";
  if (counter == static_cast<long>(threads) * perThread) {
    t.good(s.str());
    return 0;
  }
  t.bad(s.str());
  return 1;
}

// Two accounts, each under its own lock; transfers take both locks, one thread naming them in one order and the
// other in the opposite order. std::scoped_lock takes them without deadlock, and the total never changes.
int transfersUnderBoth(tour::Context& t) {
  NQMutex first;
  NQSpinMutex second;
  long a = 1000; // under first
  long b = 1000; // under second
  const int rounds = t.quick ? 20000 : 200000;
  std::thread forwards([&] {
    for (int i = 0; i < rounds; ++i) {
      std::scoped_lock both(first, second);
      --a;
      ++b;
    }
  });
  std::thread backwards([&] {
    for (int i = 0; i < rounds; ++i) {
      std::scoped_lock both(second, first);
      ++a;
      --b;
    }
  });
  forwards.join();
  backwards.join();
  std::ostringstream s;
  s << "2 x " << rounds << " transfers under std::scoped_lock(NQMutex, NQSpinMutex), in opposite orders: balances " << a
    << " + " << b << " (expected 1000 + 1000)";
  if (a == 1000 && b == 1000) {
    t.good(s.str());
    return 0;
  }
  t.bad(s.str());
  return 1;
}

int locksSection(tour::Context& t) {
  return countUnder<NQMutex>(t, "NQMutex") + countUnder<NQSpinMutex>(t, "NQSpinMutex") + transfersUnderBoth(t);
}

} // namespace

TARNNQ_TOUR_SECTION(20, "Exclusive locks", locksSection)
