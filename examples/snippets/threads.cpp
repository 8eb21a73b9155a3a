#include <chrono>
#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h> // or one family header, e.g. <TarnNqUtility/sync/NQMutex.h>
using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  NQSimpleThreadWorker worker([] { std::puts("working on a thread of its own"); });
  NQThread thread(&worker);   // borrows the worker: it must outlive the thread object
  thread.setName("importer"); // what debuggers and /proc show for its runs from now on
  thread.start();             // returns at once; isRunning() is already true
  // False if the run is still going when the timeout passes; a later join may wait again.
  const bool ended = thread.join(std::chrono::seconds(5));
  thread.join();
  NQThread::sleep(std::chrono::microseconds(1500)); // at least 1.5 ms, never less
  return ended && !thread.isRunning() && thread.getName() == "importer" ? 0 : 1;
}
