#pragma once

// The bounded back-off of NQSpinMutex, kept apart so that its schedule can be tested with recording hints.
// Internal: not installed.

namespace Tarnwick::Vistrelle::Foundation::detail {

// Hints must provide static `pause(int times)` and `yield()`.
template <typename Hints>
class SpinBackoff {
public:
  // Pause bursts of 1, 2, 4, 8 and 16 hints; once the burst would exceed 16, every back-off is one yield.
  static constexpr int longestBurst = 16;

  void pause() {
    if (count <= longestBurst) {
      Hints::pause(count);
      count *= 2;
    } else {
      Hints::yield();
    }
  }

private:
  int count = 1;
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
