// A child program for the ThreadSanitizer test of the parallel loop: two loops on two threads whose bodies both
// write one plain integer. Nothing orders the two threads but what the mode says; the sanitizer must report the
// race exactly when nothing does.
//
//   parallel_race_child apart       one thread's loop, then the other's; the threads hand over through relaxed
//                                   atomics only, which order nothing: a race
//   parallel_race_child overlapping both loops run at once; each body waits inside for the other: a race
//   parallel_race_child handed-over one loop, then the other, handed over with release and acquire: no race
//
// Each loop has one index, so its body runs on the thread that called the loop: the two writes are on the two
// threads, whatever oneTBB's workers do.
#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

using Tarnwick::Vistrelle::Foundation::NQParallelWorker;

namespace {

int racyCell = 0; // written by both loops' bodies, deliberately unguarded

// Each step's flag; relaxed stores and loads order nothing, so only the mode decides what comes before what.
std::atomic<int> step{0};

void waitFor(int value, std::memory_order order) {
  while (step.load(order) < value) {
    std::this_thread::yield();
  }
}

// The same loop on both threads: one index, a body that writes the cell between the waits the mode asks for.
template <typename Before, typename After>
void loopWriting(int value, Before before, After after) {
  NQParallelWorker::paralell_for(0, 1, [&](std::size_t) {
    before();
    racyCell = value;
    after();
  });
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Both threads have used the loop once before the race, so whatever oneTBB sets up on first use is done.
  auto warmUp = [] { NQParallelWorker::paralell_for(0, 1000, [](std::size_t) {}); };
  std::thread first;
  std::thread second;
  if (mode == "apart") {
    first = std::thread([&] {
      warmUp();
      loopWriting(
          1, [] {}, [] {});
      step.store(1, std::memory_order_relaxed);
    });
    second = std::thread([&] {
      warmUp();
      waitFor(1, std::memory_order_relaxed);
      loopWriting(
          2, [] {}, [] {});
    });
  } else if (mode == "overlapping") {
    first = std::thread([&] {
      warmUp();
      loopWriting(
          1, [] {},
          [] {
            step.store(1, std::memory_order_relaxed);
            waitFor(2, std::memory_order_relaxed);
          });
    });
    second = std::thread([&] {
      warmUp();
      loopWriting(
          2, [] { waitFor(1, std::memory_order_relaxed); }, [] { step.store(2, std::memory_order_relaxed); });
    });
  } else if (mode == "handed-over") {
    first = std::thread([&] {
      warmUp();
      loopWriting(
          1, [] {}, [] {});
      step.store(1, std::memory_order_release);
    });
    second = std::thread([&] {
      warmUp();
      waitFor(1, std::memory_order_acquire);
      loopWriting(
          2, [] {}, [] {});
    });
  } else {
    std::fprintf(stderr, "usage: %s apart|overlapping|handed-over\n", argv[0]);
    return 2;
  }
  first.join();
  second.join();
  std::printf("cell %d\n", racyCell);
  return 0;
}
