/*
 * Shows NQMutex and NQSpinMutex working with the standard lock wrappers, and returns 0 only if no
 * increment was lost and the single try succeeded.
 */
#include <TarnNqUtility/TarnNqUtility.h>

#include <mutex>
#include <thread>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  NQMutex mutex;
  long counter = 0;
  auto count = [&] {
    for (int i = 0; i < 100000; ++i) {
      std::lock_guard<NQMutex> guard(mutex);
      ++counter;
    }
  };
  std::thread a(count), b(count);
  a.join();
  b.join();

  NQSpinMutex spin;
  std::unique_lock<NQSpinMutex> attempt(spin, std::try_to_lock); // one try_lock, no spinning
  const bool gotIt = attempt.owns_lock();
  // Released here because the scoped_lock below takes spin again.
  attempt.unlock();
  std::scoped_lock both(mutex, spin); // takes the two together, deadlock-free in any order
  return counter == 200000 && gotIt ? 0 : 1;
}
