#include <TarnNqUtility/TarnNqUtility.h>

#include <map>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  std::vector<double> squares(1000);
  NQParallelWorker::paralell_for(0, squares.size(), [&](size_t i) { squares[i] = double(i) * i; });

  NQReadWriteMutex mutex;
  std::map<int, double> cache;
  {
    NQReadWriteMutex::ScopeLock lock(mutex, false); // shares the mutex with other readers
    if (cache.count(7) == 0) {
      lock.upgradeToWriter();       // now the only holder; false if it had to let go on the way
      cache.emplace(7, squares[7]); // so emplace, which leaves an entry another writer made
    }
  } // the destructor releases the hold in the mode it has now
  mutex.lockRead();
  const bool ok = cache.at(7) == 49.0;
  mutex.unlock(); // one unlock for either mode
  return ok ? 0 : 1;
}
