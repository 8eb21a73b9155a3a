/*
 * Keeps a callable behind a heap pointer that construction fills and assignment replaces, and runs
 * it on the calling thread.
 */
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

NQIThreadWorker::~NQIThreadWorker() = default;

NQSimpleThreadWorker::NQSimpleThreadWorker(std::function<void()> fn)
    : function(std::make_unique<std::function<void()>>(std::move(fn))) {}

// Moves land here too, as no move constructor is declared, so the source's pointer never becomes
// null.
NQSimpleThreadWorker::NQSimpleThreadWorker(const NQSimpleThreadWorker& other)
    : NQIThreadWorker(other), function(std::make_unique<std::function<void()>>(*other.function)) {}

NQSimpleThreadWorker& NQSimpleThreadWorker::operator=(const NQSimpleThreadWorker& other) {
  if (this != &other) {
    // Copy first: if copying the callable throws, the target keeps its function.
    auto copy = std::make_unique<std::function<void()>>(*other.function);
    // Cannot throw; the old callable is destroyed here.
    function = std::move(copy);
  }
  return *this;
}

NQSimpleThreadWorker::~NQSimpleThreadWorker() = default;

// No null check is needed: even an empty function has its heap object.
void NQSimpleThreadWorker::start() { (*function)(); }

void NQSimpleThreadWorker::stop() {}

} // namespace Tarnwick::Vistrelle::Foundation
