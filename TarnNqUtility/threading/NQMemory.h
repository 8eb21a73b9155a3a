#pragma once

/// @file
/// Delayed deletion on the background queue: NQMemory and the operation it runs, INQDeleteOperation.
/// @ingroup threading

#include <TarnNqUtility/Export.h>

#include <memory>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// INQDeleteOperation: a piece of clean-up work to be carried out later on the background queue thread.
///
/// Derive from it, put the work into `execute`, and hand the object to NQMemory::delayedDelete. `execute` is called at
/// most once, on the queue thread, and the object is destroyed through its virtual destructor on that same thread
/// right after `execute` returns. An operation that never runs (still queued when the library is unloaded with no
/// queue thread running) is destroyed without `execute`. An operation must therefore not rely on running on the
/// thread that handed it over.
///
/// Ownership: handed over to NQMemory::delayedDelete, which owns it from then on. Copying copies nothing.
///
/// Threading: `execute` and the destructor run on the queue thread, one operation at a time.
///
/// Errors: `execute` must not let an exception escape: nothing on the queue thread catches it, and it ends the
/// process.
class TARNNQUTILITY_API INQDeleteOperation {
public:
  INQDeleteOperation() = default;
  /// Copies nothing: the interface has no state.
  INQDeleteOperation(const INQDeleteOperation&) = default;
  /// Copies nothing: the interface has no state.
  INQDeleteOperation& operator=(const INQDeleteOperation&) = default;
  virtual ~INQDeleteOperation();

  /// Carries out the clean-up; called at most once, on the queue thread.
  virtual void execute() = 0;
};

/// NQMemory: delayed deletion on the background queue thread (see executeTaskLater in NQTaskQueue.h).
///
/// delayedDelete wraps the operation in a worker of the background queue and returns without waiting. Operations run
/// one at a time in the order of the calls, interleaved in queue order with any other queued workers.
///
/// Ownership: on return the library owns the operation and `operation` is empty. An empty `operation` is rejected
/// with std::invalid_argument before anything is queued. A `std::unique_ptr` to a derived operation class keeps the
/// operation in the caller's pointer when the library cannot take it, as the base form does.
///
/// Threading: any thread may call it, also a worker or an operation running on the queue thread.
///
/// Errors: std::invalid_argument for an empty `operation`. If the library cannot take the operation (std::bad_alloc for
/// its wrapper, or the queue cannot append it), the exception passes to the caller and `operation` still holds the
/// operation, unexecuted. If the queue thread cannot be started, the exception passes to the caller, the operation
/// stays queued and runs once a later hand-over gets a queue thread going. NQMemory has no state; it is freely
/// copyable.
class TARNNQUTILITY_API NQMemory {
public:
  /// Hands `operation` to the background queue; it is executed and destroyed later on the queue thread.
  static void delayedDelete(std::unique_ptr<INQDeleteOperation>&& operation);

  /// delayedDelete for a pointer to a derived operation: converted only once the library has taken it, so the caller
  /// keeps the operation when an exception arrives.
  template <typename Operation, typename = std::enable_if_t<std::is_base_of<INQDeleteOperation, Operation>::value &&
                                                            !std::is_same<INQDeleteOperation, Operation>::value>>
  static void delayedDelete(std::unique_ptr<Operation>&& operation) {
    Operation* const raw = operation.get();
    std::unique_ptr<INQDeleteOperation> base(std::move(operation));
    try {
      delayedDelete(std::move(base));
    } catch (...) {
      if (base) {                          // not taken: give it back as it came
        static_cast<void>(base.release()); // `raw`, owned again below
        operation.reset(raw);
      }
      throw;
    }
  }
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
