#include <chrono>
#include <cstdio>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

// In a plug-in, a queue of its own: destroyed as the plug-in unloads, it runs everything queued and joins its
// thread first, so no code of the plug-in is left behind on a thread.
NQSerialQueue importQueue("importer"); // names the queue's thread, as debuggers and /proc show it

int main() {
  importQueue.executeLater([] { std::puts("importing on the plug-in's own thread"); });
  // Or keep to the process-wide queue and wait for it before the plug-in is unloaded.
  executeTaskLater([] { std::puts("plug-in work on the process-wide queue"); });
  const bool safeToUnload =
      waitForTaskQueue(std::chrono::seconds(10)) && importQueue.waitForIdle(std::chrono::seconds(10));
  return safeToUnload ? 0 : 1;
}
