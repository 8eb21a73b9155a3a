#pragma once

// The same question asked on several threads at once: for the tests that show a class keeps no shared state.

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

// Calls `right` `rounds` times on each of `threads` threads, all at once; returns how many calls returned false.
// (Run under ThreadSanitizer, this also shows the calls touch nothing shared.)
template <typename Check>
int wrongAnswersOnThreads(int threads, int rounds, const Check& right) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        if (!right()) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : running) {
    thread.join();
  }
  return wrong.load();
}

} // namespace testsupport
