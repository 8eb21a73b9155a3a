#pragma once

/// @file
/// The stopwatch NQTimer, its scoped form NQTimerScoped, and NQTimeUnits.
/// @ingroup devtools

#include <TarnNqCommon/NQString.h>
#include <TarnNqDevTools/Export.h>

#include <iosfwd>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup devtools
/// @{

/// The units NQTimerScoped reports in. Milliseconds (1) is the default.
enum class NQTimeUnits : int {
  Seconds = 0,      ///< "s"
  Milliseconds = 1, ///< "ms"
  Microseconds = 2, ///< "us"
  Nanoseconds = 3,  ///< "ns"
};

/// A stopwatch on the steady (monotonic) clock.
///
/// A new timer is not running and reads 0. `start` begins a new measurement (a start after a stop restarts from
/// zero; it does not resume), `stop` ends it. While running, getElapsedTimeInMilliSec() reads the time from the
/// latest start to now; once stopped, from that start to the stop. `start` on a running timer and `stop` on a
/// stopped one do nothing.
///
/// Ownership: its state lives behind one owning pointer. Not copyable.
///
/// Threading: `start`, `stop` and the queries may be called from any thread, also at the same time; a read that
/// overlaps a start or stop sees the timer either wholly before or wholly after it, never a mixed value.
///
/// Errors: construction may throw std::bad_alloc; nothing else throws.
class TARNNQDEVTOOLS_API NQTimer {
public:
  /// A timer that is not running and reads 0.
  NQTimer();
  NQTimer(const NQTimer&) = delete;
  NQTimer& operator=(const NQTimer&) = delete;
  ~NQTimer();

  /// Begins a new measurement from zero; does nothing while running.
  void start();
  /// Ends the measurement; does nothing when stopped.
  void stop();
  /// True between a `start` and the next `stop`.
  bool isRunning() const;
  /// The measured time in milliseconds: latest start to now while running, latest start to stop once stopped.
  double getElapsedTimeInMilliSec() const;
  /// As getElapsedTimeInMilliSec(), in microseconds.
  double getElapsedTimeInMicroSec() const;
  /// As getElapsedTimeInMilliSec(), in seconds.
  double getElapsedTimeInSec() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

/// Measures its own lifetime and, when destroyed, writes one line `"<label>: <time> <unit>\n"` to the stream it
/// was given (for an empty label just `"<time> <unit>"`).
///
/// Ownership: the label is copied at construction, so it may be a temporary; the stream is borrowed and must
/// outlive the scoped timer. Not copyable.
///
/// Threading: one scoped timer belongs to one thread; timers on different threads writing to one stream need
/// the caller's exclusion around that stream.
///
/// Errors: construction may throw std::bad_alloc; the destructor reports a failed write only through the
/// stream's state.
class TARNNQDEVTOOLS_API NQTimerScoped {
public:
  /// Starts measuring; the line goes to `out` in `units` when the object is destroyed.
  NQTimerScoped(const NQString& label = NQString(), std::ostream& out = defaultStream(),
                NQTimeUnits units = NQTimeUnits::Milliseconds);
  NQTimerScoped(const NQTimerScoped&) = delete;
  NQTimerScoped& operator=(const NQTimerScoped&) = delete;
  /// Stops the measurement and writes the line.
  ~NQTimerScoped();

  /// std::cout, reached without pulling `<iostream>` into every includer.
  static std::ostream& defaultStream();

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
