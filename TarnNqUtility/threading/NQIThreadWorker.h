#pragma once

#include <TarnNqUtility/Export.h>

#include <functional>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

// NQIThreadWorker: the unit of background work.
//
// `start` does the work on whatever thread calls it and returns when the work is done or has been stopped.
// `stop` asks a running `start` to return soon and never waits for it. The contract every worker keeps:
//  1. `start` may be called again after it returned (a thread object restarted runs it again).
//  2. `stop` may be called at any time from any thread: before any `start`, during one, after it, repeatedly.
//     A worker whose work cannot be interrupted makes `stop` do nothing.
//  3. A worker run by NQThread or by the background queue must not let an exception escape `start`: nothing on
//     those threads catches it, and it ends the process.
// Workers are destroyed through this interface (by the queue, by NQSelfContainedThread, by unique_ptr), hence the
// virtual destructor. Running a worker and owning it are separate matters; see NQThread.
class TARNNQUTILITY_API NQIThreadWorker {
public:
  NQIThreadWorker() = default;
  NQIThreadWorker(const NQIThreadWorker&) = default;
  NQIThreadWorker& operator=(const NQIThreadWorker&) = default;
  virtual ~NQIThreadWorker();

  virtual void start() = 0;
  virtual void stop() = 0;
};

// NQSimpleThreadWorker: turns any callable into a worker.
//
// `start` calls the stored function once on the calling thread; whatever it throws passes through unchanged, and
// an empty function throws std::bad_function_call. `stop` does nothing: a running function always runs to its end.
// The function lives on the heap behind one pointer. Copies are independent: each holds its own copy of the
// callable (state inside a callable is not shared). Copying may throw what copying the callable throws, or
// std::bad_alloc; a failed copy or construction leaves nothing allocated, and a failed assignment leaves the
// target unchanged.
// Threading: no locking of its own; `stop` touches nothing, so it is safe beside a running `start`.
class TARNNQUTILITY_API NQSimpleThreadWorker : public NQIThreadWorker {
public:
  explicit NQSimpleThreadWorker(std::function<void()> function);
  NQSimpleThreadWorker(const NQSimpleThreadWorker& other);
  NQSimpleThreadWorker& operator=(const NQSimpleThreadWorker& other);
  ~NQSimpleThreadWorker() override;

  void start() override;
  void stop() override;

private:
  std::unique_ptr<std::function<void()>> function;
};

} // namespace Tarnwick::Vistrelle::Foundation
