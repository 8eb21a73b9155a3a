#pragma once

/// @file
/// Work done in increments: NQIncrementalTask, and NQIncrementalTaskThreadWorker, which runs one on a thread.
/// @ingroup tasks

#include <TarnNqDevTools/NQTimer.h>
#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/ThreadAnnotations.h>
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup tasks
/// @{

/// NQIncrementalTask: abstract base of work done in small steps (increments) that can be followed and cancelled
/// while it runs.
///
/// A concrete task supplies doWork() (performs the next increment) and computeProgress() (how far the work has
/// come, in percent). The base runs increments on request, stores the status and the latest progress under its
/// own lock, declares the work complete as soon as the progress reaches 100, handles cancellation and measures the
/// run time.
///
/// Status and transitions:
///  - InProgress is the initial status; increments run only in it.
///  - runIncrement(): when InProgress, calls doWork(), stores computeProgress() (whatever it returns, negative
///    and above 100 included) and, when the progress is 100 or more and the status is neither Failed nor
///    Completed, calls completeWork() and marks the task Completed unless it is Failed by then. On any other
///    status it calls nothing and returns the status unchanged.
///  - cancel(): calls cancelWork() in every status (also when Completed, and on every call), then marks the task
///    Cancelled unless it is Failed. A Completed task that is cancelled becomes Cancelled.
///  - Failed is set only by the task itself through setStatus(); neither cancel() nor completion replaces it.
///  - setStatus() from within a hook takes effect at once: the checks that follow in the same increment see it
///    (Failed set by doWork or computeProgress prevents completion even at 100; Completed set by them skips
///    completeWork; Cancelled set by them still completes the task at 100).
///
/// Run time: the stopwatch starts at the first increment and stops when the status first leaves InProgress.
/// getRuntime() is 0 before the first increment, grows during the run, and after completion or cancellation
/// keeps the time from the first increment to that moment. If a hook sets InProgress again, the next increment
/// starts the stopwatch afresh: the run time then counts from that increment, not from the first one.
///
/// Threading: runIncrement, runToCompletion, cancel, getStatus and getProgress may be called from any thread. They
/// serialise on the task's lock (an NQMutex, not recursive), so increments never overlap, and a cancel, getStatus or
/// getProgress made during an increment waits until that increment has returned (runToCompletion and the thread worker
/// let such callers in before the next increment; a caller's own loop of runIncrement calls takes the lock again at
/// once and may keep them waiting longer). The four hooks run with the lock held: runIncrement, runToCompletion,
/// cancel, getStatus or getProgress called on their own task from within them would wait for the hook itself, so
/// each throws std::logic_error naming the call instead (the task is left as it was; the hook may catch it). They may
/// call setStatus, peekStatus and peekProgress, and drive other tasks; a concrete task calls setStatus only from them.
/// getRuntime, peekStatus and peekProgress take no lock and may be called at any time: the two peeks answer at once
/// with the values as of the latest increment's end (or status change), where getStatus and getProgress wait for the
/// increment in progress.
///
/// Errors: an exception from doWork, computeProgress or completeWork leaves runIncrement (and runToCompletion) with the
/// lock released; status and progress keep the values they had when it was thrown (a status the hook set before
/// throwing stays), and the stopwatch keeps running unless that status stopped it. An exception from cancelWork leaves
/// cancel with the lock released and the status unchanged. A failure of the lock itself throws std::system_error.
/// runIncrement, runToCompletion, cancel, getStatus and getProgress throw std::logic_error when called from one of the
/// task's own hooks.
/// Construction may throw std::bad_alloc.
///
/// Ownership: a task owns its lock and stopwatch; its thread worker borrows it. The destructor neither cancels nor
/// waits: destroy a task only when no thread uses it any more. Not copyable.
class TARNNQUTILITY_API NQIncrementalTask {
public:
  /// Where the work stands.
  enum class Status : std::int32_t {
    InProgress = 0, ///< not finished; the initial status
    Cancelled = 1,  ///< cancel() was called (and the task had not failed)
    Failed = 2,     ///< set by the task itself; never replaced by cancel() or completion
    Completed = 3,  ///< the progress reached 100 (and the task had not failed)
  };

  NQIncrementalTask();
  NQIncrementalTask(const NQIncrementalTask&) = delete;
  NQIncrementalTask& operator=(const NQIncrementalTask&) = delete;
  virtual ~NQIncrementalTask();

  /// Performs the next increment of the work. Runs with the task's lock held.
  virtual void doWork() = 0;
  /// The progress in percent; 100 or more means the work is done. Runs with the task's lock held, right after
  /// each doWork().
  virtual int computeProgress() = 0;

  /// Runs one increment if the status is InProgress; returns the status afterwards.
  Status runIncrement();
  /// Runs increments until the status is no longer InProgress. Between two increments the loop lets in the
  /// callers of cancel, getStatus and getProgress that are waiting for the lock, so each of them waits for the
  /// increment in progress only, and a cancel from another thread ends the loop after that increment. On a task
  /// that never reaches 100 this returns only once another thread cancels the task (or a hook changes the
  /// status).
  void runToCompletion();
  /// Calls cancelWork(), then marks the task Cancelled unless it has Failed; waits for an increment in progress.
  void cancel();
  /// The current status; waits for an increment in progress.
  Status getStatus();
  /// The progress stored by the latest increment (0 before the first); waits for an increment in progress.
  int getProgress();
  /// The status as of the end of the latest increment or the latest status change (setStatus, cancel, completion),
  /// without waiting for an increment in progress. Takes no lock; may be called from any thread, also from the
  /// task's own hooks.
  Status peekStatus() const;
  /// The progress stored by the latest increment that has ended (0 before the first), without waiting for an
  /// increment in progress. Takes no lock; may be called from any thread, also from the task's own hooks.
  int peekProgress() const;
  /// Milliseconds measured by the task's stopwatch (see "Run time" above). Takes no lock.
  double getRuntime();

protected:
  /// Stores the status; any status other than InProgress also stops the stopwatch. Setting InProgress does not
  /// start it (the next increment does). Call only from within the hooks, where the lock is held.
  void setStatus(Status status);

  /// Called by an increment that brings the progress to 100 or more; the default does nothing.
  virtual void completeWork();
  /// Called by every cancel(), whatever the status; the default does nothing.
  virtual void cancelWork();

private:
  void increment() TARNNQ_REQUIRES(lock);
  void updateProgress() TARNNQ_REQUIRES(lock);
  void complete() TARNNQ_REQUIRES(lock);
  void storeStatus(Status value) TARNNQ_REQUIRES(lock);

  Status status TARNNQ_GUARDED_BY(lock) = Status::InProgress;
  int progress TARNNQ_GUARDED_BY(lock) = 0;
  // Whether the stopwatch runs. Only this class starts and stops it, always under the lock, so an increment
  // asks this copy instead of calling into the stopwatch.
  bool timing TARNNQ_GUARDED_BY(lock) = false;
  NQMutex lock;
  NQTimer stopwatch;
  // Copies of the status and the progress, published whenever they are stored, for peekStatus and peekProgress.
  std::atomic<Status> publishedStatus{Status::InProgress};
  std::atomic<int> publishedProgress{0};
  // The hand-off word of callers of cancel, getStatus and getProgress that wait for the lock: runToCompletion
  // lets exactly those waiting at the end of an increment in before the next one.
  std::atomic<int> waiting{0};
};

/// The name of `status` as written in NQIncrementalTask::Status ("InProgress", "Cancelled", "Failed",
/// "Completed"), for logs; an empty view for a value that is none of the enumerators. The text is static: the view
/// stays valid for the life of the process. Threading: may be called from any thread. Errors: none.
TARNNQUTILITY_API std::string_view toString(NQIncrementalTask::Status status) noexcept;

/// NQIncrementalTaskThreadWorker: a thread worker that drives one task to completion, so that the task can run
/// on an NQThread (or in the background queue).
///
/// start() runs the task's increments with the loop of runToCompletion() and returns when the status is no longer
/// InProgress; on a task that is not InProgress (also one cancelled by an earlier stop()) it returns at once.
/// stop() cancels the task (calls its cancel()).
///
/// Ownership: borrows the task, which must outlive the worker and every thread that runs it. Not copyable.
///
/// Threading: stop() may be called from any thread, at any time, more than once; it waits for the increment in
/// progress to return (the task's lock), but never for start() to end. The loop ends after that increment.
///
/// Errors: run on a thread object, start() must not meet an exception: the task's hooks must not throw there.
/// Exceptions from the task's cancelWork pass through stop().
class TARNNQUTILITY_API NQIncrementalTaskThreadWorker : public NQIThreadWorker {
public:
  /// Remembers (borrows) the task.
  explicit NQIncrementalTaskThreadWorker(NQIncrementalTask& task);
  NQIncrementalTaskThreadWorker(const NQIncrementalTaskThreadWorker&) = delete;
  NQIncrementalTaskThreadWorker& operator=(const NQIncrementalTaskThreadWorker&) = delete;
  ~NQIncrementalTaskThreadWorker() override;

  void start() override;
  void stop() override;

private:
  NQIncrementalTask& task;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
