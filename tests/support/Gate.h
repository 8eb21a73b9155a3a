#pragma once

// Test helpers for threads: a gate that workers wait at until the test opens it, and a bounded wait on a
// condition. Tests never sleep "to let something happen"; they wait for what they expect, with a generous
// deadline, and fail if it does not come.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

// A one-shot gate: wait() blocks until open() (or until the deadline, returning false).
class Gate {
public:
  void open() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      opened = true;
    }
    changed.notify_all();
  }

  bool wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, deadline, [this] { return opened; });
  }

  bool isOpen() {
    std::lock_guard<std::mutex> guard(mutex);
    return opened;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Opens the gate when it goes out of scope, so a failed assertion never leaves a worker stuck at it.
class GateOpener {
public:
  explicit GateOpener(Gate& g) : gate(g) {}
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;
  ~GateOpener() { gate.open(); }

private:
  Gate& gate;
};

// Polls `condition` until it holds or `deadline` passes; returns whether it held.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

} // namespace testsupport
