#pragma once

/// @file
/// NQLongRunningProcess, the process-wide slot of the one long-running task.
/// @ingroup tasks

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>

#include <atomic>
#include <string>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup tasks
/// @{

/// NQLongRunningProcess: the interface of an object that stands for a long-running process of the application
/// (an import, a render, a synchronisation), and the one process-wide slot that names the process currently
/// running, so that any part of the program can find it, show its progress or offer to cancel it.
///
/// The library only defines the interface and the slot: nothing in it implements the operations, calls them or
/// fills the slot. A concrete process decides which threads may call its operations and how it synchronises
/// them; the library adds no synchronisation of the process object.
///
/// The slot: setCurrentRunningProcess stores a pointer, replacing what was there (null empties the slot);
/// getCurrentRunningProcess returns it, null until one has been set. The slot is one atomic pointer, read and
/// written without a lock from any thread: a reader sees either the old or the new pointer, and what a thread
/// wrote to the process before storing it is visible to a thread that reads the pointer. The slot borrows: it
/// never destroys, checks or notifies a process, and destroying a process does not clear the slot even when it
/// points to that process. Whoever destroys a registered process first points the slot elsewhere or to null.
///
/// Ownership: the slot borrows the process it names. Copyable and assignable; with no state of its own, copying
/// copies nothing.
///
/// Threading: the slot may be read and written from any thread at once; the process object's own operations are
/// synchronised as its implementation says.
///
/// Errors: the slot's operations cannot fail; what the nine operations throw is the implementation's contract.
class TARNNQUTILITY_API NQLongRunningProcess {
public:
  /// The status values of NQIncrementalTask.
  using Status = NQIncrementalTask::Status;

  NQLongRunningProcess() = default;
  /// Copies nothing: the interface has no state.
  NQLongRunningProcess(const NQLongRunningProcess&) = default;
  /// Copies nothing: the interface has no state.
  NQLongRunningProcess& operator=(const NQLongRunningProcess&) = default;
  virtual ~NQLongRunningProcess();

  /// A short name for the user, e.g. L"Importing survey data".
  virtual std::wstring getName() const = 0;
  /// Begins the work; returns without waiting for it to finish.
  virtual void start() = 0;
  /// Holds the work at its next convenient point; a process that cannot pause ignores the call.
  virtual void pause() = 0;
  /// Continues paused work; on work that is not paused it does nothing.
  virtual void resume() = 0;
  /// Asks the work to end early; ignored when isCancellable() is false.
  virtual void cancel() = 0;
  /// InProgress until the work has ended (also while paused), then Completed, Cancelled or Failed.
  virtual Status getStatus() const = 0;
  /// How far the work has come, in percent (0 to 100).
  virtual int getProgress() const = 0;
  /// Whether cancel() can end this process early.
  virtual bool isCancellable() const = 0;
  /// What the process has to report once it ended: a summary on success, the reason on failure; empty before.
  virtual std::wstring getResult() const = 0;

  /// The process in the slot; null when none has been set.
  static NQLongRunningProcess* getCurrentRunningProcess();
  /// Stores `process` in the slot (null empties it); the previous process is neither destroyed nor told.
  static void setCurrentRunningProcess(NQLongRunningProcess* process);

private:
  static std::atomic<NQLongRunningProcess*> g_currentRunningProcess;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
