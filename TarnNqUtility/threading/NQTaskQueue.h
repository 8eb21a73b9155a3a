#pragma once

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

/// executeTaskLater: hands a worker to the process-wide background queue and returns without waiting for it.
///
/// The queue runs its workers one after another, in the order in which their hand-overs reached the queue (first in,
/// first out across all calling threads), on one background thread, the queue thread; no two queued workers ever run
/// at the same time. Each worker's `start` is called once, and the worker is destroyed through its virtual destructor
/// on the queue thread right after `start` returns, before the next worker starts. `stop` is never called.
///
/// The queue thread exists only while there is work: a call that finds none running starts one, and it ends by itself
/// once it finds the queue empty; the next hand-over then starts a fresh native thread. A worker handed over while the
/// queue thread is winding down is never stranded: either that thread still runs it or the call starts a new one.
///
///
/// Ownership: on return the queue owns the worker and `task` is empty. `task` must not be empty.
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
/// not call into the library while the library itself is being unloaded or its static objects destroyed.
TARNNQUTILITY_API void executeTaskLater(std::unique_ptr<NQIThreadWorker>&& task);

} // namespace Tarnwick::Vistrelle::Foundation
