#pragma once

/// @file
/// The process-wide background queue: executeTaskLater hands work to it, waitForTaskQueue waits for it.
/// @ingroup threading

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// executeTaskLater: hands a worker to the process-wide background queue and returns without waiting for it.
///
/// The queue runs its workers one after another, in the order in which their hand-overs reached the queue (first in,
/// first out across all calling threads), on one background thread, the queue thread; no two queued workers ever run
/// at the same time. Each worker's `start` is called once, and the worker is destroyed through its virtual destructor
/// on the queue thread right after `start` returns, before the next worker starts. `stop` is never called.
///
/// The queue thread exists only while there is work: a call that finds none running starts one, and it ends by itself
/// once it finds the queue empty; the next hand-over then starts a fresh native thread (setTaskQueueIdleTime lets it
/// stay for a while instead). A worker handed over while the
/// queue thread is winding down is never stranded: either that thread still runs it or the call starts a new one.
///
///
/// Ownership: on return the queue owns the worker and `task` is empty. An empty `task` is rejected with
/// std::invalid_argument before anything is queued. A `std::unique_ptr` to a class derived from NQIThreadWorker is
/// taken by the overload below, which keeps the worker in the caller's pointer when the queue cannot take it.
///
/// Threading: any thread may call it at any time, also a worker running on the queue thread (the new worker then runs
/// after every worker already waiting). It blocks only briefly on the queue's internal locks, never on a running
/// worker. A worker's `start` must not let an exception escape: nothing on the queue thread catches it, and it ends
/// the process.
///
/// Errors: if the worker cannot be appended (std::bad_alloc, std::length_error), the exception passes to the caller,
/// who keeps the worker in `task`. If the queue thread cannot be started (std::system_error, std::bad_alloc), the
/// exception passes to the caller, the worker stays queued, and it runs once a later call gets a queue thread going.
/// No lock stays held after an exception.
///
/// Process end and library unload: a running queue thread is waited for until it has run every queued worker,
/// including workers that those workers queue in turn; workers still queued with no queue thread running (only after
/// a failed thread start, or when handed over while the library is being unloaded) are destroyed without running.
/// Workers on the queue thread may keep handing over work during that time; a thread other than the queue thread must
/// not call into the library while the library itself is being unloaded or its static objects destroyed. A worker
/// that ends the process itself (std::exit on the queue thread) ends it with the status it gave; the workers queued
/// behind it are destroyed without running, since no thread is left to run them.
///
/// On Windows the system stops the queue thread when the process ends (ExitProcess, also after returning from
/// main), before the library's clean-up runs: the workers still queued then, and the one running, are lost, neither
/// run to the end nor destroyed. Call waitForTaskQueue before the process ends to have them run. A worker that
/// calls std::exit ends the process as above. A library that is being unloaded cannot wait for a thread there, so
/// the library keeps itself loaded until the process ends: FreeLibrary of the last module that uses it leaves it
/// loaded, and none of the above happens at unload.
///
/// Plug-ins: code of a library that is unloaded must not be left on the queue. Unload it only after
/// waitForTaskQueue has returned true, or give the plug-in an NQSerialQueue of its own. On Windows wait before
/// FreeLibrary, not from the plug-in's own unload step (nothing may wait for another thread under the loader's lock
/// that unloading holds), and destroy a plug-in's NQSerialQueue before FreeLibrary as well.
///
/// fork(): a child process gets a working queue of its own. Hand-overs in the child run on a queue thread of the
/// child's; workers queued in the parent are the parent's and are neither run nor destroyed in the child (also when
/// the fork came while the queue thread was running).
TARNNQUTILITY_API void executeTaskLater(std::unique_ptr<NQIThreadWorker>&& task);

/// executeTaskLater for a `std::unique_ptr` to a class derived from NQIThreadWorker: the same hand-over, but a
/// worker that the queue cannot take is given back to `task` instead of being destroyed.
///
/// Ownership: on return the queue owns the worker and `task` is empty. If the queue cannot take it, `task` holds it
/// again when the exception arrives (a plain conversion to `std::unique_ptr<NQIThreadWorker>` would make a
/// temporary that destroys the worker).
///
/// Threading: as executeTaskLater above.
///
/// Errors: as executeTaskLater above.
template <typename Worker, typename = std::enable_if_t<std::is_base_of<NQIThreadWorker, Worker>::value &&
                                                       !std::is_same<NQIThreadWorker, Worker>::value>>
void executeTaskLater(std::unique_ptr<Worker>&& task) {
  Worker* const raw = task.get();
  std::unique_ptr<NQIThreadWorker> worker(std::move(task));
  try {
    executeTaskLater(std::move(worker));
  } catch (...) {
    if (worker) {                          // not taken: give it back as it came
      static_cast<void>(worker.release()); // `raw`, owned again below
      task.reset(raw);
    }
    throw;
  }
}

/// executeTaskLater for a callable: hands `job` over to the background queue, to be called once on the queue thread.
///
/// Ownership: the queue keeps the function (moved in) and destroys it on the queue thread right after calling it,
/// before the next worker starts. An empty function is rejected with std::invalid_argument; nothing is queued.
///
/// Threading: the same order, thread and process-end rules as a worker handed over with executeTaskLater: the call
/// runs in hand-over order with the queue's other workers. `job` must not let an exception escape.
///
/// Errors: std::invalid_argument for an empty `job`; std::bad_alloc when the queue cannot take it (the function is
/// then destroyed); a failure to start the queue thread as for executeTaskLater (the job stays queued).
TARNNQUTILITY_API void executeTaskLater(std::function<void()> job);

/// setTaskQueueIdleTime: how long the process-wide queue's thread stays once it finds the queue empty.
///
/// Zero, the start, keeps the queue's on-demand thread: it ends as soon as it finds the queue empty, and the next
/// hand-over starts a fresh one. With a longer time the thread waits that long for more work, and a hand-over in
/// that time wakes it instead of starting a thread (a trickle of work then runs on one thread). The process's end and
/// the library's unload do not wait for the time to pass: they wake the thread and it ends at once; a child made
/// by fork() keeps the setting, and its own queue thread follows it.
///
/// Ownership: none; the setting is the process's, and applies at once, also to a thread already waiting (counted
/// from when it began to wait).
///
/// Threading: any thread may call it at any time, also a worker on the queue thread.
///
/// Errors: none; a negative time counts as zero.
TARNNQUTILITY_API void setTaskQueueIdleTime(std::chrono::milliseconds idleTime) noexcept;

/// waitForTaskQueue: waits until the background queue has run everything handed over before the call.
///
/// Returns true once every worker (and callable, and delete operation) handed over before the call, and whatever
/// those queued in turn while they ran, has run and been destroyed; false when `timeout` passes first. Work handed
/// over after the call by other threads is not waited for. On an idle queue it returns true at once. A timeout of 0
/// only asks.
///
/// Ownership: none; it only observes the queue.
///
/// Threading: any thread may call it, except a worker running on the queue thread: there it could never return
/// true, and it throws std::logic_error instead. Any number of threads may wait at once. A wait still asleep when
/// the process begins to end (std::exit, also from a worker, or a return from main) or the library to unload never
/// returns: its thread sleeps until the process ends, so that the end neither waits for it nor races a return
/// from it; the end goes on at once, with the status it was given.
///
/// Errors: std::logic_error on the queue thread. Work left queued by a failed thread start runs only once a later
/// hand-over starts a thread; until then the wait ends with false at its timeout.
[[nodiscard]] TARNNQUTILITY_API bool waitForTaskQueue(std::chrono::milliseconds timeout);

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
