#pragma once

/// @file
/// NQCallbackTimer, which calls a function at a fixed interval on a thread of its own.
/// @ingroup tasks

#include <TarnNqUtility/Export.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup tasks
/// @{

/// NQCallbackTimer: calls a function on a thread of its own after a pause of `interval` milliseconds, and again
/// after each further pause until stopped, or only once when single-shot.
///
/// Timing: each period takes the timer's lock, sleeps the interval on the steady clock (0 does not sleep), calls
/// the callback and releases the lock. The first call therefore comes no earlier than one interval after
/// `start`, and successive calls are one interval plus the callback's own run time apart: the timer keeps no
/// fixed rate and never catches up. Mode::FixedRate keeps a fixed rate instead: call k is due at the run's start plus
/// k intervals, whatever the lateness of the calls before it; a call that overruns one or more of the next due
/// times skips those periods (no burst of calls to catch up) and the next call keeps to the same grid.
///
/// Wake-ups: the timer's own thread asks the system for wake-ups as close to their deadlines as it allows (on
/// Linux the smallest timer slack, where the default lets the kernel defer each wake-up by up to 50 us). Only the
/// timer's thread is changed, never the caller's.
///
/// Settings: `start` takes copies of the callback, the interval and the single-shot flag; a running timer keeps
/// using them, so setInterval, setSingleShot and setTimeOutCallback take effect at the next `start`. The getters
/// return the stored values at once, which may differ from what a running timer uses. The constructor's int
/// interval is stored with the same bits as an unsigned 32-bit count: -1 becomes 4294967295 ms.
///
/// Lifecycle: Stopped -> Running (`start` with a callback) -> Fired (a single-shot run made its one call; its
/// thread has ended but isRunning() stays true) -> Stopped (`stop`).
///  - `start` first stops a run in progress as `stop` does (waiting for it, its pending call included), then
///    starts a new run on a new thread and returns without waiting for the first period. With no callback set it
///    only does that stopping: no thread is created and the timer stays Stopped. A restart's first call comes one
///    full interval after the restart.
///  - `stop` does not interrupt a sleep: a period that has begun runs to its end, callback included, so `stop`
///    returns after at most the rest of the interval plus one callback, and a call whose period was under way is
///    still made once. A stop that reaches the new thread before its first period means no call at all. On a
///    stopped timer, or a second time, `stop` does nothing.
///  - `stopNow` does not wait out the interval: a sleeping period ends at once without its call, so it returns at
///    once when no call is running, or after the running call returns; no call comes after it returns.
///  - The destructor shuts a run down as `stop` does (waiting for it), then frees everything; in the timer's own
///    callback it does not wait (see Threading).
///
/// Ownership: the timer owns the runner and the thread object of its current run, and the copies of the callback it
/// holds; the runner lives until its thread has ended. Not copyable, not assignable.
///
/// Threading: the callback runs on the timer's own thread, with the timer's lock held. `start`, `stop` and the
/// destructor belong to one controlling thread at a time and must not overlap. isRunning, the getters,
/// setInterval and setSingleShot may be called from any thread at any time (they are atomic, no lock).
/// setTimeOutCallback may be called from any thread; on a running timer it waits until the current period,
/// sleep and callback included, has ended. The callback must not call start, stop, stopNow or setTimeOutCallback on
/// its own timer: each would wait for the callback itself, and each says so with std::logic_error instead.
/// Destroying the timer from its own callback is allowed: the destructor then returns at once without waiting (it
/// would wait for that callback), no further call is made, and once the callback has returned the timer's thread
/// frees what is left of the timer and ends by itself; nobody waits for that thread.
///
/// Errors: `start` with no callback raises nothing. A failure to allocate or to create the thread in `start`
/// propagates to the caller and leaves the timer Stopped; nothing of the failed run is kept (its copy of the callback
/// is destroyed). `start`, `stop`, `stopNow` or setTimeOutCallback called from the timer's own callback throws
/// std::logic_error naming the call and changes nothing.
/// An exception escaping the callback is not caught on the timer thread and ends the process: callbacks must not throw.
class TARNNQUTILITY_API NQCallbackTimer {
public:
  /// Whether a run calls back again and how its calls are spaced, or calls back only once. SingleShot is the
  /// single-shot flag; the other two are repeating.
  enum class Mode {
    Repeating,  ///< calls back after every interval, counted from the end of the previous call, until stopped
    SingleShot, ///< calls back once, then its thread ends (the timer stays running until stop or start)
    FixedRate,  ///< calls back at the start plus every whole number of intervals; overrun periods are skipped
  };

  /// A stopped timer: interval 0, not single-shot, no callback.
  NQCallbackTimer();
  /// A stopped timer with these settings; starts nothing. The interval keeps its bits as an unsigned 32-bit count.
  NQCallbackTimer(int interval, std::function<void()> callback, bool singleShot);
  /// A stopped timer with these settings; starts nothing. A negative interval is stored as 0, one above
  /// 4294967295 ms as that.
  NQCallbackTimer(std::chrono::milliseconds interval, std::function<void()> callback, Mode mode = Mode::Repeating);
  NQCallbackTimer(const NQCallbackTimer&) = delete;
  NQCallbackTimer& operator=(const NQCallbackTimer&) = delete;
  ~NQCallbackTimer();

  /// Starts the timer, or restarts it when it runs (stopping the old run first, its pending call included).
  void start();
  /// Stops the timer and waits for its thread to end; does nothing on a stopped timer.
  void stop();
  /// Stops the timer without waiting out the interval: a pending call is skipped, a running one is waited for; then
  /// waits for the thread to end. Does nothing on a stopped timer.
  void stopNow();
  /// True from a `start` with a callback until `stop` (also after a single-shot run has fired).
  bool isRunning() const;

  /// The stored interval in milliseconds (a running timer may use an older copy).
  unsigned int getInterval() const;
  /// Stores the interval for the next `start`.
  void setInterval(unsigned int interval);
  /// The stored single-shot flag (a running timer may use an older copy).
  bool isSingleShot() const;
  /// Stores the single-shot flag for the next `start`: true makes the mode SingleShot; false makes a SingleShot
  /// timer Repeating and leaves the other modes (FixedRate stays FixedRate).
  void setSingleShot(bool singleShot);
  /// Stores the interval for the next `start`; negative as 0, above 4294967295 ms as that.
  void setInterval(std::chrono::milliseconds interval);
  /// The stored mode (a running timer may use an older copy).
  Mode getMode() const;
  /// Stores the mode for the next `start` (isSingleShot() is then true exactly for SingleShot).
  void setMode(Mode mode);
  /// Replaces the stored callback (taken by value; the previous one is destroyed). An empty function is
  /// accepted: the next `start` then starts nothing.
  void setTimeOutCallback(std::function<void()> callback);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

/// The name of `mode` as written in NQCallbackTimer::Mode ("Repeating", "SingleShot", "FixedRate"), for logs; an
/// empty view for a value that is none of the enumerators. The text is static: the view stays valid for the life of
/// the process. Threading: may be called from any thread. Errors: none.
TARNNQUTILITY_API std::string_view toString(NQCallbackTimer::Mode mode) noexcept;

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
