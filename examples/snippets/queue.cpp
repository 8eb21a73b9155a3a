#include <chrono>
#include <cstdio>
#include <memory>

#include <TarnNqUtility/TarnNqUtility.h>
using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  struct CloseLater : INQDeleteOperation { // closes a file on the queue thread, not on the caller's
    explicit CloseLater(std::FILE* f) : file(f) {}
    void execute() override {
      if (file != nullptr) {
        std::fclose(file);
      }
    }
    std::FILE* file;
  };
  auto worker = std::make_unique<NQSimpleThreadWorker>([] { std::puts("runs on the queue thread"); });
  executeTaskLater(std::move(worker)); // worker is empty now; the queue destroys it after it ran
  NQMemory::delayedDelete(std::make_unique<CloseLater>(std::tmpfile()));
  executeTaskLater([] { std::puts("a callable runs in turn, on the same thread"); });
  // True once everything handed over so far (and what it queued) has run and been destroyed.
  const bool drained = waitForTaskQueue(std::chrono::seconds(10));
  return drained && worker == nullptr ? 0 : 1;
}
