#include <TarnNqUtility/TarnNqUtility.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  std::vector<double> squares(1000);
  NQParallelWorker::paralell_for(0, squares.size(), [&](size_t i) { squares[i] = double(i) * i; });
  NQParallelWorker::parallel_for(0, squares.size(), [&](size_t i) { squares[i] += 1; }); // inline per-index loop
  NQParallelWorker::forEachRange(0, squares.size(), [&](size_t first, size_t last) {     // one call per piece
    for (size_t i = first; i != last; ++i) {
      squares[i] -= 1;
    }
  });

  NQReadWriteMutex mutex;
  std::map<int, double> cache;
  {
    NQReadWriteMutex::ScopeLock lock(mutex, NQReadWriteMutex::Mode::Read); // shares the mutex with other readers
    if (cache.count(7) == 0) {
      lock.upgradeToWriter();       // now the only holder; false if it had to let go on the way
      cache.emplace(7, squares[7]); // so emplace, which leaves an entry another writer made
    }
  } // the destructor releases the hold in the mode it has now
  bool ok = false;
  {
    std::shared_lock<NQReadWriteMutex> reading(mutex); // lock_shared / unlock_shared
    ok = cache.at(7) == 49.0;
  }
  {
    std::lock_guard<NQReadWriteMutex> writing(mutex); // lock / unlock: the writer side
    cache[8] = squares[8];
  }
  mutex.lockRead();
  ok = ok && cache.at(8) == 64.0;
  mutex.unlock(); // one unlock for either mode
  return ok ? 0 : 1;
}
