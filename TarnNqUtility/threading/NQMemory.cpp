// Delayed deletion: each operation travels through the background queue inside a DeleteWorker.
#include <TarnNqUtility/threading/NQMemory.h>

#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {
namespace {

// Carries one operation: `start` executes it and destroys it on the queue thread; a worker destroyed unrun destroys
// its operation without executing it.
class DeleteWorker : public NQIThreadWorker {
public:
  void start() override {
    operation->execute();
    operation.reset();
  }
  void stop() override {} // a running execute cannot be interrupted

  std::unique_ptr<INQDeleteOperation> operation;
};

} // namespace

INQDeleteOperation::~INQDeleteOperation() = default;

void NQMemory::delayedDelete(std::unique_ptr<INQDeleteOperation>&& operation) {
  if (!operation) {
    throw std::invalid_argument("NQMemory::delayedDelete: the operation handed over is empty");
  }
  auto carrier = std::make_unique<DeleteWorker>(); // may throw: the caller still holds its operation
  DeleteWorker& worker = *carrier;
  worker.operation = std::move(operation);
  std::unique_ptr<NQIThreadWorker> task = std::move(carrier);
  try {
    executeTaskLater(std::move(task));
  } catch (...) {
    if (task) {
      // The queue never took the worker, so it is still ours: hand the operation back unexecuted.
      operation = std::move(worker.operation);
    }
    throw;
  }
}

} // namespace Tarnwick::Vistrelle::Foundation
