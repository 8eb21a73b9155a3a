#pragma once

/// @file
/// NQTerminationSignal: a service's wait for the request to end it (Ctrl+C, SIGTERM, the console's closing).
/// @ingroup threading

#include <TarnNqUtility/Export.h>

#include <chrono>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// NQTerminationSignal: tells a program when it has been asked to end, so that its `main` can wait for that and then
/// shut down cleanly, without signal plumbing of its own.
///
/// Requests: on Linux the signals SIGINT (Ctrl+C in a terminal) and SIGTERM (`kill`, service managers); on Windows
/// Ctrl+C, Ctrl+Break and the closing of the console window. While at least one NQTerminationSignal exists, the
/// library handles these instead of the system's default (which ends the process at once): a request is recorded,
/// and every thread waiting in wait() or waitFor() wakes up. request() makes one from inside the program.
///
/// Lifecycle: the first object made in a process installs the handlers, replacing whatever handled those requests
/// before; the last one destroyed puts that back. All objects alive at the same time share one record of the
/// request: once a request has come, requested() stays true and wait() returns at once, on every object, until the
/// last object is destroyed. A request that came before wait() or waitFor() is therefore never lost. The next object
/// made after that installs the handlers anew with no request recorded. Further requests while one is recorded change
/// nothing. On Windows, after a close of the console the system ends the process once the handler returns; the
/// handler waits for the program to destroy its last NQTerminationSignal (its shutdown done), at most 4.5 s.
///
/// Ownership: each object is a claim on the process-wide handlers; it owns nothing else. Not copyable.
///
/// Threading: every operation may be called from any thread, also while other threads wait; the constructor and the
/// destructor serialise on a process-wide lock. The handler itself takes no lock and allocates nothing (on Linux it
/// runs as a signal handler on whatever thread the signal lands).
///
/// Errors: the constructor throws std::system_error when the system refuses the handlers (the object then does not
/// exist and nothing was changed). Nothing else fails.
class TARNNQUTILITY_API NQTerminationSignal {
public:
  /// Claims the handlers, installing them if this is the only object; throws std::system_error if refused.
  NQTerminationSignal();
  NQTerminationSignal(const NQTerminationSignal&) = delete;
  NQTerminationSignal& operator=(const NQTerminationSignal&) = delete;
  /// Releases the claim; the last object puts back the handlers that were there before the first.
  ~NQTerminationSignal();

  /// Blocks until a request has come (returns at once if one already has).
  void wait() const;
  /// Blocks until a request has come or `timeout` has passed: true when a request came in time (also one that came
  /// before the call), false when the time passed first, never earlier. Zero or negative only asks.
  template <typename Rep, typename Period>
  bool waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
    if (timeout >= std::chrono::duration<double, std::nano>(static_cast<double>(waitForever().count()))) {
      return waitForNanoseconds(waitForever());
    }
    return waitForNanoseconds(std::chrono::ceil<std::chrono::nanoseconds>(timeout));
  }
  /// Whether a request has come; never blocks.
  bool requested() const noexcept;
  /// Makes a request from inside the program, as one from outside would: wakes every waiter. Safe also from a
  /// signal handler of the program's own on Linux.
  void request() noexcept;

private:
  // The longest wait, taken as no limit.
  static constexpr std::chrono::nanoseconds waitForever() { return std::chrono::nanoseconds::max(); }
  bool waitForNanoseconds(std::chrono::nanoseconds timeout) const;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
