#pragma once

/// @file
/// The worker interface NQIThreadWorker, and NQSimpleThreadWorker, a worker around a callable.
/// @ingroup threading

#include <TarnNqUtility/Export.h>

#include <functional>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// The unit of background work: `start` does it, `stop` asks it to end early.
///
/// `start` does the work on whatever thread calls it and returns when the work is done or has been stopped.
/// `stop` asks a running `start` to return soon and never waits for it. The contract every worker keeps:
///  1. `start` may be called again after it returned (a thread object restarted runs it again).
///  2. `stop` may be called at any time from any thread: before any `start`, during one, after it, repeatedly.
///     A worker whose work cannot be interrupted makes `stop` do nothing.
///  3. A worker run by NQThread or by the background queue must not let an exception escape `start`: nothing on
///     those threads catches it, and it ends the process.
///
/// Ownership: workers are destroyed through this interface (by the queue, by NQSelfContainedThread, by
/// unique_ptr), hence the virtual destructor. Running a worker and owning it are separate matters; see NQThread.
///
/// Threading: `start` runs on the thread that calls it; `stop` may come from any thread at any time (rule 2).
///
/// Errors: what `start` may throw is each worker's own; rule 3 says where it must not.
class TARNNQUTILITY_API NQIThreadWorker {
public:
  NQIThreadWorker() = default;
  /// Workers hold no state of the interface's own, so copying one copies only what the derived class holds.
  NQIThreadWorker(const NQIThreadWorker&) = default;
  /// As the copy constructor.
  NQIThreadWorker& operator=(const NQIThreadWorker&) = default;
  /// Destroys the worker; reached through the interface by whoever owns it.
  virtual ~NQIThreadWorker();

  /// Does the work on the calling thread; returns when it is done or has been stopped.
  virtual void start() = 0;
  /// Asks a running `start` to return soon; never waits, may be called from any thread at any time.
  virtual void stop() = 0;
};

/// Turns any callable into a worker.
///
/// `start` calls the stored function once on the calling thread. `stop` does nothing: a running function always
/// runs to its end.
///
/// Ownership: the function lives on the heap behind one pointer. Copies are independent: each holds its own copy
/// of the callable (state inside a callable is not shared).
///
/// Threading: no locking of its own; `stop` touches nothing, so it is safe beside a running `start`.
///
/// Errors: whatever the function throws passes through `start` unchanged, and an empty function throws
/// std::bad_function_call. Copying may throw what copying the callable throws, or std::bad_alloc; a failed copy or
/// construction leaves nothing allocated, and a failed assignment leaves the target unchanged.
class TARNNQUTILITY_API NQSimpleThreadWorker : public NQIThreadWorker {
public:
  /// A worker that calls `function` (which may be empty: `start` then throws std::bad_function_call).
  explicit NQSimpleThreadWorker(std::function<void()> function);
  /// A worker with its own copy of `other`'s callable.
  NQSimpleThreadWorker(const NQSimpleThreadWorker& other);
  /// Replaces the callable with a copy of `other`'s; on failure the target keeps its own.
  NQSimpleThreadWorker& operator=(const NQSimpleThreadWorker& other);
  ~NQSimpleThreadWorker() override;

  /// Calls the function once on the calling thread.
  void start() override;
  /// Does nothing: the function cannot be interrupted.
  void stop() override;

private:
  std::unique_ptr<std::function<void()>> function;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
