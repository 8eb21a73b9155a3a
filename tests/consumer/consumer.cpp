// Uses the installed library through its umbrella header only.
#include <TarnNqUtility/TarnNqUtility.h>

#include <atomic>
#include <cstdio>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  NQMutex mutex;
  std::atomic<int> calls{0};
  NQSimpleThreadWorker worker([&] {
    mutex.lock();
    calls.fetch_add(1);
    mutex.unlock();
  });
  NQThread thread(&worker);
  thread.start();
  // Joining makes the count final before it is read; one start must give exactly one call, so 0
  // and 2 both lead to exit code 1.
  thread.join();
  if (calls.load() != 1) {
    std::puts("consumer: the worker did not run");
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
