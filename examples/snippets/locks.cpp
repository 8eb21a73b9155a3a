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
  return counter == 200000 ? 0 : 1;
}
