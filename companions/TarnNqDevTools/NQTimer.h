#pragma once

#include <TarnNqCommon/NQString.h>
#include <TarnNqDevTools/Export.h>

#include <iosfwd>
#include <memory>

namespace Tarnwick::Vistrelle::Foundation {

// The units NQTimerScoped reports in. Milliseconds (1) is the default.
enum class NQTimeUnits : int {
  Seconds = 0,
  Milliseconds = 1,
  Microseconds = 2,
  Nanoseconds = 3,
};

// NQTimer: a stopwatch on the steady (monotonic) clock.
//
// A new timer is not running and reads 0. `start` begins a new measurement (a start after a stop restarts from
// zero; it does not resume), `stop` ends it. While running, getElapsedTimeInMilliSec() reads the time from the
// latest start to now; once stopped, from that start to the stop. `start` on a running timer and `stop` on a
// stopped one do nothing.
//
// Threading: `start`, `stop` and the queries may be called from any thread, also at the same time; a read that
// overlaps a start or stop sees the timer either wholly before or wholly after it, never a mixed value.
// Errors: construction may throw std::bad_alloc; nothing else throws.
class TARNNQDEVTOOLS_API NQTimer {
public:
  NQTimer();
  NQTimer(const NQTimer&) = delete;
  NQTimer& operator=(const NQTimer&) = delete;
  ~NQTimer();

  void start();
  void stop();
  bool isRunning() const;
  double getElapsedTimeInMilliSec() const;
  double getElapsedTimeInMicroSec() const;
  double getElapsedTimeInSec() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// NQTimerScoped: measures its own lifetime and, when destroyed, writes one line "<label>: <time> <unit>\n" to the
// stream it was given (for an empty label just "<time> <unit>"). The label is copied at construction, so it may be
// a temporary; the stream is borrowed and must outlive the scoped timer. Not copyable.
class TARNNQDEVTOOLS_API NQTimerScoped {
public:
  NQTimerScoped(const NQString& label = NQString(), std::ostream& out = defaultStream(),
                NQTimeUnits units = NQTimeUnits::Milliseconds);
  NQTimerScoped(const NQTimerScoped&) = delete;
  NQTimerScoped& operator=(const NQTimerScoped&) = delete;
  ~NQTimerScoped();

  // std::cout, reached without pulling <iostream> into every includer.
  static std::ostream& defaultStream();

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

} // namespace Tarnwick::Vistrelle::Foundation
