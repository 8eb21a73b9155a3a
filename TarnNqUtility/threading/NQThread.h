#pragma once

/// @file
/// Native threads: NQThread runs a borrowed worker, NQSelfContainedThread is its own worker.
/// @ingroup threading

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <chrono>
#include <memory>
#include <string>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// Runs one borrowed worker on a native thread of its own.
///
/// Ownership: the thread object borrows its worker, which must not be null and must outlive the thread object
/// (the destructor may call its `stop`). NQSelfContainedThread owns its worker instead.
///
/// Lifecycle: Idle (constructed) -> Running (`start`) -> Finished (the worker's `start` returned) -> Running again
/// on a fresh native thread with the next `start`.
///  - `start` in Running does nothing; otherwise it begins a run and returns without waiting for the worker.
///    isRunning() is true as soon as `start` returns, even before the new thread is scheduled.
///  - `stop` forwards to the worker's `stop` on the calling thread, in every state (also before any `start`),
///    and waits for nothing.
///  - `join` in Running waits for the run to end; in Idle or Finished it returns at once. Several threads may be in
///    `join` at once; each returns when the run ends.
///  - The destructor of a Running thread calls the worker's `stop` once and waits for the run to end; a Finished
///    or Idle thread is released without calling `stop`. Joins that other threads are waiting in when the
///    destructor begins return once the run has ended, as they would have; they touch nothing of the object then.
///  - Destroyed from its own worker during a run (inside the worker's `start`), the object cannot wait for the run:
///    the destructor calls the worker's `stop` and returns at once; the run goes on until the worker's `start`
///    returns, and then its thread frees the object's state (for NQSelfContainedThread, the worker too) and ends by
///    itself, with nobody joining it.
///  - isCurrent() is true only on the run's own thread, inside the worker's `start`.
///  - A name given with setName is carried by every later run's thread in the operating system's view of it
///    (debuggers, `/proc/<pid>/task/<tid>/comm` and ps on Linux, the thread description on Windows) from the
///    worker's first instruction on: the thread names itself before it calls the worker. Linux keeps 15 bytes,
///    Windows 63, cut at a UTF-8 character boundary; getName returns the whole name as given. Windows versions
///    before 10 (1607) have no thread descriptions and show no name.
///
/// Threading: `start` and destruction belong to one owner thread at a time (concurrent `start` calls on one object
/// are not supported). `join`, `stop`, isRunning() and isCurrent() may be called from any thread; `join` not
/// during a `start` of the same object. `join` from the object's own worker during a run would wait for the calling
/// thread itself and says so with std::logic_error; the destructor there hands the run over (see the lifecycle).
/// setName and getName belong to the owner.
///
/// Errors: `start` lets a failure to create the native thread (std::system_error, std::bad_alloc) pass to the
/// caller; the object is then Idle again and a later `start` retries. An exception escaping the worker's `start`
/// on the thread is not caught and ends the process (std::terminate). `join` from the thread's own worker throws
/// std::logic_error.
class TARNNQUTILITY_API NQThread {
public:
  /// A thread object in Idle that will run `worker` (borrowed, not null).
  explicit NQThread(NQIThreadWorker* worker);
  NQThread(const NQThread&) = delete;
  NQThread& operator=(const NQThread&) = delete;
  /// Stops and waits for a Running thread (see the lifecycle); releases an Idle or Finished one at once.
  virtual ~NQThread();

  /// Begins a run of the worker on a new native thread and returns at once; does nothing while Running.
  void start();
  /// Forwards to the worker's `stop` on the calling thread, in every state; waits for nothing.
  void stop();
  /// Waits for a Running thread's run to end; returns at once when Idle or Finished. Called from the thread's own
  /// worker it throws std::logic_error (it would wait for itself).
  void join();

  /// Waits at most `timeout` for a Running thread's run to end: true once it has ended (or when Idle or Finished),
  /// false when the timeout passed first (the run goes on; a later join may wait again). Called from the thread's
  /// own worker it throws std::logic_error.
  [[nodiscard]] bool join(std::chrono::milliseconds timeout);

  /// Names the threads of later runs (UTF-8; see the lifecycle). A run in progress keeps its name. An empty name
  /// leaves the new thread with the name the system gives it (on Linux, the starting thread's name; on Windows,
  /// none).
  void setName(const std::string& name);
  /// The name given with setName (uncut), empty if none.
  std::string getName() const;

  /// Blocks the calling thread for at least `milliseconds` on the steady clock; an early wake-up sleeps again
  /// for the rest. 0 returns at once. Counts above 4294967295 (about 49.7 days) are treated as 4294967295 (on
  /// Windows `unsigned long` has 32 bits, so every count fits).
  /// Cannot be interrupted.
  static void sleep(unsigned long milliseconds);

  /// Blocks the calling thread for at least `duration` on the steady clock, rounded up to the clock's nanoseconds,
  /// never early; zero or negative returns at once. Durations beyond 4294967295 ms are treated as that, as in the
  /// millisecond form. Cannot be interrupted.
  template <typename Rep, typename Period>
  static void sleep(const std::chrono::duration<Rep, Period>& duration) {
    if (duration >= std::chrono::duration<double, std::milli>(4294967295.0)) {
      sleep(4294967295UL);
    } else {
      sleep(std::chrono::ceil<std::chrono::nanoseconds>(duration));
    }
  }
  /// The nanosecond form the template above calls.
  static void sleep(std::chrono::nanoseconds duration);

  /// True from a `start` until the worker's `start` has returned on the thread.
  bool isRunning() const;
  /// True only when called on the run's own thread, inside the worker's `start`.
  bool isCurrent() const;

protected:
  /// Ends a run for good: stop request and wait if Running, then release the native thread. Used by the
  /// destructors; afterwards the object is Idle. From the thread's own worker it throws std::logic_error.
  void shutdown();

private:
  friend class NQSelfContainedThread;
  // The destructors' path on the run's own thread: stop request, then the record (and `alsoFree`) go to the run,
  // which frees them once it has ended. The object holds no record afterwards.
  void releaseToOwnRun(std::unique_ptr<NQIThreadWorker> alsoFree) noexcept;
  // shutdown without the check for the own worker, for the destructors, which have made it.
  void shutdownAsOwner();

  struct ThreadData;
  std::unique_ptr<ThreadData> data;
};

/// An NQThread that owns its worker.
///
/// Ownership: the constructor takes `worker` (which must not be null); if the constructor fails, it destroys the
/// worker before the exception leaves. The destructor first shuts the thread down exactly as ~NQThread does (stop
/// request if Running, then wait), and only then destroys the worker, so the worker never dies while its `start`
/// may still run.
///
/// Threading: as NQThread.
///
/// Errors: as NQThread; a failed construction (std::bad_alloc) has already destroyed the worker.
class TARNNQUTILITY_API NQSelfContainedThread : public NQThread {
public:
  /// Takes ownership of `worker` (not null), which it destroys after the thread has ended.
  explicit NQSelfContainedThread(NQIThreadWorker* worker);
  NQSelfContainedThread(const NQSelfContainedThread&) = delete;
  NQSelfContainedThread& operator=(const NQSelfContainedThread&) = delete;
  /// Shuts the thread down as ~NQThread does, then destroys the worker.
  ~NQSelfContainedThread() override;

private:
  std::unique_ptr<NQIThreadWorker> ownedWorker;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
