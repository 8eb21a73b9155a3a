#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h> // or one family header, e.g. <TarnNqUtility/sync/NQMutex.h>
using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  NQSimpleThreadWorker worker([] { std::puts("working on a thread of its own"); });
  NQThread thread(&worker); // borrows the worker: it must outlive the thread object
  thread.start();           // returns at once; isRunning() is already true
  thread.join();
  return thread.isRunning() ? 1 : 0;
}
