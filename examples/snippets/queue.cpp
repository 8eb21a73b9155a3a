#include <cstdio>
#include <future>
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
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  executeTaskLater(std::make_unique<NQSimpleThreadWorker>([done] { done->set_value(); })); // runs after both
  finished.wait();
  return worker == nullptr ? 0 : 1;
}
