#pragma once

/// @file
/// NQSerialQueue, a serial queue that a program or a plug-in owns, run on a thread of its own.
/// @ingroup threading

#include <TarnNqUtility/Export.h>
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// NQSerialQueue: a serial background queue that a program, a service or a plug-in owns, with the contract of the
/// process-wide queue (executeTaskLater).
///
/// Workers run one after another, in the order in which their hand-overs reached the queue (first in, first out across
/// all calling threads), on one background thread at a time; no two of its workers ever run at the same time. Each
/// worker's `start` is called once and the worker is destroyed on the queue's thread right after it returns, before
/// the next one starts; `stop` is never called. The thread is started on demand. Once it finds the queue empty it
/// stays for the queue's idle time (defaultIdleTime unless the constructor is given another): a hand-over in that
/// time wakes it instead of starting a new thread; after it the thread ends, and the next hand-over starts a fresh
/// one. An idle time of zero ends the thread as soon as it finds the queue empty. The destructor, the process's end
/// and a library's unload do not wait for an idle thread's time to pass: they wake it and it ends at once. Every thread
/// of the queue carries the name given to the constructor (Linux shows 15 bytes of it, Windows 63, cut at a UTF-8
/// character boundary). It shares its implementation with the process-wide queue; only the end of its life differs: its
/// destructor runs everything.
///
/// Ownership: the queue owns every worker handed over from the moment the hand-over succeeds. The destructor first
/// lets the queue run everything queued, also what those workers queue in turn, then joins its thread; a worker that
/// cannot be run at all (its thread could not be started even then) is destroyed without running. A plug-in that
/// keeps its background work on a queue of its own can thus be unloaded once the queue is destroyed (a static
/// NQSerialQueue in the plug-in is destroyed while it unloads). On Windows the destructor must not run while a
/// library is being loaded or unloaded (it would wait for its thread's end under the loader's lock, which that
/// thread's end needs): destroy a plug-in's queue before FreeLibrary, not as a static object of the plug-in.
/// Not copyable, not movable.
///
/// Threading: executeLater and waitForIdle may be called from any thread, also from a worker of this queue (then
/// the new worker runs after those already waiting). waitForIdle from a worker of this queue throws
/// std::logic_error. The destructor must not overlap other calls on the queue; a waitForIdle still asleep when the
/// destructor begins never returns (nor does one asleep when a worker ends the process with std::exit): its
/// thread sleeps until the process ends, rather than run on over a queue, or a process, that is being torn down.
/// The destructor may run on one of the queue's own workers (a worker destroying its own queue, or a static queue
/// destroyed by std::exit from its worker): it cannot wait for the thread it runs on, so it returns at once,
/// without running anything; the queue's thread goes on with every worker still queued (also what they queue in
/// turn) once the calling worker returns, then ends, and the queue's remains are destroyed on the process-wide
/// queue's thread (executeTaskLater). A worker's `start` must not let an exception escape: it ends the process. A
/// child process made by fork() must not use a queue it inherited: its thread is the parent's.
///
/// Errors: an empty worker or function is rejected with std::invalid_argument, nothing queued. If a worker cannot
/// be appended (std::bad_alloc, std::length_error), the exception passes and the caller keeps it. If the thread
/// cannot be started (std::system_error, std::bad_alloc), the exception passes, the worker stays queued and runs
/// once a later hand-over (or the destructor) gets a thread going.
class TARNNQUTILITY_API NQSerialQueue {
public:
  /// How long the queue's thread stays, by default, once it finds the queue empty. Long enough that work arriving a
  /// few times a second (a heartbeat, a journal flushed every few milliseconds) finds the thread waiting, at the cost
  /// of one sleeping thread; short enough that a queue gone quiet gives its thread back within a quarter second.
  static constexpr std::chrono::milliseconds defaultIdleTime{250};

  /// An empty queue whose threads will carry `threadName` (UTF-8), with the default idle time. Starts no thread.
  explicit NQSerialQueue(const std::string& threadName = "NQSerialQueue");
  /// An empty queue whose threads will carry `threadName` (UTF-8) and stay for `idleTime` once the queue is empty
  /// (zero or less: none). Starts no thread.
  NQSerialQueue(const std::string& threadName, std::chrono::milliseconds idleTime);
  NQSerialQueue(const NQSerialQueue&) = delete;
  NQSerialQueue& operator=(const NQSerialQueue&) = delete;
  /// Runs everything queued (also what those workers queue), then joins the queue's thread.
  ~NQSerialQueue();

  /// Hands a worker over; on return the queue owns it and `task` is empty.
  void executeLater(std::unique_ptr<NQIThreadWorker>&& task);

  /// Hands over a worker of a derived class; the pointer is converted only once the queue has taken the worker, so
  /// the caller keeps it when an exception arrives.
  template <typename Worker, typename = std::enable_if_t<std::is_base_of<NQIThreadWorker, Worker>::value &&
                                                         !std::is_same<NQIThreadWorker, Worker>::value>>
  void executeLater(std::unique_ptr<Worker>&& task) {
    Worker* const raw = task.get();
    std::unique_ptr<NQIThreadWorker> worker(std::move(task));
    try {
      executeLater(std::move(worker));
    } catch (...) {
      if (worker) { // not taken: give it back as it came
        (void)worker.release(); // `task` owns it again just below
        task.reset(raw);
      }
      throw;
    }
  }

  /// Hands a callable over, to be called once on the queue's thread and destroyed there right after.
  void executeLater(std::function<void()> job);

  /// True once every worker handed over before the call, and whatever those queued in turn while they ran, has run
  /// and been destroyed; false when `timeout` passes first. Work handed over after the call by other threads is not
  /// waited for.
  [[nodiscard]] bool waitForIdle(std::chrono::milliseconds timeout);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
