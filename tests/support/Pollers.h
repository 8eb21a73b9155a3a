#pragma once

// Threads that call a function in a loop until stopped: callers that keep coming, for the tests of a lock's
// hand-off between a stepping thread and its waiters.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace testsupport {

// Threads that call `poll` in a loop until destroyed.
class Pollers {
public:
  Pollers(int count, std::function<void()> poll) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, poll] {
        while (!done.load()) {
          poll();
          polls.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  Pollers(const Pollers&) = delete;
  Pollers& operator=(const Pollers&) = delete;
  ~Pollers() { stop(); }
  void stop() {
    done.store(true);
    for (auto& t : threads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  std::atomic<long> polls{0};

private:
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
};

} // namespace testsupport
