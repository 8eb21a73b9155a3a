/*
 * Measures elapsed time on the steady clock, so changes to the wall clock do not disturb a
 * reading. Starting and stopping record time points under the same lock the elapsed-time queries
 * take; those queries share one calculation and differ only in the unit. The scoped form owns such
 * a timer and turns its reading into one line of text on destruction.
 */
#include <TarnNqDevTools/NQTimer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace Tarnwick::Vistrelle::Foundation {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

struct NQTimer::Impl {
  // `running` answers isRunning() without the lock; the lock keeps the two time points and the flag consistent
  // for readers that overlap a start or stop.
  std::atomic<bool> running{false};
  mutable std::mutex lock;
  Clock::time_point started{};
  Clock::time_point stopped{};

  // Before the first start both time points hold the same default value, so the difference is 0.
  // While running, the old stop time is ignored, which is why a restart need not reset it.
  Clock::duration elapsed() const {
    const std::lock_guard<std::mutex> guard(lock);
    if (running.load(std::memory_order_relaxed)) {
      return Clock::now() - started;
    }
    return stopped - started;
  }
};

NQTimer::NQTimer() : impl(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
NQTimer::~NQTimer() = default;

void NQTimer::start() {
  const std::lock_guard<std::mutex> guard(impl->lock);
  // Relaxed is enough here: the flag is only written under this lock.
  if (impl->running.load(std::memory_order_relaxed)) {
    return;
  }
  impl->started = Clock::now();
  impl->running.store(true);
}

void NQTimer::stop() {
  const std::lock_guard<std::mutex> guard(impl->lock);
  if (!impl->running.load(std::memory_order_relaxed)) {
    return;
  }
  impl->stopped = Clock::now();
  impl->running.store(false);
}

bool NQTimer::isRunning() const { return impl->running.load(); }

double NQTimer::getElapsedTimeInMilliSec() const {
  return std::chrono::duration<double, std::milli>(impl->elapsed()).count();
}
double NQTimer::getElapsedTimeInMicroSec() const {
  return std::chrono::duration<double, std::micro>(impl->elapsed()).count();
}
double NQTimer::getElapsedTimeInSec() const { return std::chrono::duration<double>(impl->elapsed()).count(); }

struct NQTimerScoped::Impl {
  std::string label; // narrow copy of the caller's label
  std::ostream& out;
  NQTimeUnits units;
  NQTimer timer;
};

namespace {
// Narrow copy of wide text for the report line: ASCII passes through, anything else becomes '?'.
std::string narrow(const NQString& text) {
  std::string result;
  for (const wchar_t* p = text.getWString(); *p != L'\0'; ++p) {
    // Control characters, line breaks included, also become '?', so a label cannot split the
    // report line.
    result.push_back(*p >= 0x20 && *p < 0x7f ? static_cast<char>(*p) : '?');
  }
  return result;
}
} // namespace

NQTimerScoped::NQTimerScoped(const NQString& label, std::ostream& out, NQTimeUnits units)
    : impl(new Impl{narrow(label), out, units, {}}) {
  // Started last, so converting the label is not measured.
  impl->timer.start();
}

NQTimerScoped::~NQTimerScoped() {
  // Stopped first, so formatting and writing are not measured.
  impl->timer.stop();
  double value = impl->timer.getElapsedTimeInMilliSec();
  const char* unit = "ms";
  switch (impl->units) {
  case NQTimeUnits::Seconds:
    // The reading is in milliseconds: 1500 becomes 1.5 s, and 0.25 becomes 250 us below.
    value /= 1e3;
    unit = "s";
    break;
  case NQTimeUnits::Microseconds:
    value *= 1e3;
    unit = "us";
    break;
  case NQTimeUnits::Nanoseconds:
    value *= 1e6;
    unit = "ns";
    break;
  case NQTimeUnits::Milliseconds:
    break;
  }
  if (!impl->label.empty()) {
    impl->out << impl->label << ": ";
  }
  impl->out << value << ' ' << unit << '\n';
}

std::ostream& NQTimerScoped::defaultStream() { return std::cout; }

} // namespace Tarnwick::Vistrelle::Foundation
