#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <TarnNqUtility/internal/SanitizerOrdering.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <memory>
#include <utility>

// ThreadSanitizer: why this file is special, in one place.
//
// Under the tsan build this file is compiled uninstrumented, like the oneTBB runtime it hands the loop to: the
// scheduler's synchronisation lives in that runtime, where the sanitizer cannot see it. What the loop guarantees
// to its caller (everything before the call happens before every call of `body`, and every call happens before
// the loop returns or throws) is stated to the sanitizer here instead, so the caller's code and `body` stay
// checked. Two rules keep that statement honest:
//
// 1. The ordering is keyed per loop: one sync point per call (LoopPoint), shared only by the caller and the
//    pieces of that loop. Nothing process-wide orders one loop with another, so a race
//    between the bodies of two unrelated loops is reported (tests/threading/NQParallelWorkerRaceTest.cpp). Within
//    one loop the stated ordering is a little stronger than the real one (a piece also comes after the pieces
//    that were cut off or finished before it started), which can hide a race only between such pieces.
// 2. The scheduler recycles the memory of finished tasks for new ones, across threads and across loops, inside
//    its runtime, where the sanitizer cannot see it. So in this build the copies of the user's function (the
//    only instrumented code that touches a loop body's memory) live on the heap, whose reuse the sanitizer does
//    see, instead of inside the task; task memory then holds nothing the sanitizer watches, and no sync point
//    is needed for its reuse.

namespace Tarnwick::Vistrelle::Foundation {

namespace {

#if TARNNQ_ORDERING_FOR_TSAN

// The loop's sync point (rule 1 above): a fresh heap byte per call. Freeing it also drops the sanitizer's record
// of the point, so a later loop that gets the same address inherits nothing from this one.
class LoopPoint {
public:
  void* address() const { return byte.get(); }

private:
  std::unique_ptr<char> byte = std::make_unique<char>();
};

// The loop body's copy of the user's function, on the heap (rule 2 above).
template <typename Function>
class HeldFunction {
public:
  explicit HeldFunction(Function&& f) : function(std::make_unique<Function>(std::move(f))) {}
  HeldFunction(const HeldFunction& other) : function(std::make_unique<Function>(*other.function)) {}
  HeldFunction& operator=(const HeldFunction&) = delete;
  Function& get() const { return *function; }

private:
  std::unique_ptr<Function> function;
};
#else

// Only the sanitizer build uses the point; elsewhere it is an address nobody looks at.
class LoopPoint {
public:
  void* address() { return &byte; }

private:
  char byte = 0;
};

// The loop body's copy of the user's function, in place.
template <typename Function>
class HeldFunction {
public:
  explicit HeldFunction(Function&& f) : function(std::move(f)) {}
  HeldFunction(const HeldFunction& other) = default;
  HeldFunction& operator=(const HeldFunction&) = delete;
  // The scheduler calls a piece through a const body; the user's function is called as a non-const object, as
  // std::function itself does.
  Function& get() const { return function; }

private:
  mutable Function function;
};
#endif

// Publishes the calling thread's work at `point` when it goes out of scope, also during unwinding.
struct PublishOnExit {
  void* point;
  ~PublishOnExit() { detail::publishOrdering(point); }
};

// Observes what was published at `point` when it goes out of scope, also during unwinding.
struct ObserveOnExit {
  void* point;
  ~ObserveOnExit() { detail::observeOrdering(point); }
};

// How a piece calls the user's function: once per index, in increasing order, or once for the whole piece.
inline void callPiece(std::function<void(std::size_t)>& function, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i != last; ++i) {
    function(i);
  }
}
inline void callPiece(std::function<void(std::size_t, std::size_t)>& function, std::size_t first, std::size_t last) {
  function(first, last);
}

// Runs one piece of the range. The scheduler copies it for every piece that it cuts off, and each copy carries
// its own copy of the function.
template <typename Function>
class LoopBody {
public:
  LoopBody(Function&& f, void* orderPoint) : function(std::move(f)), order(orderPoint) {}
  // A copy is made on the thread that cuts off a piece and used, then destroyed, on the thread that runs it.
  LoopBody(const LoopBody& other)
      : function((detail::observeOrdering(other.order), other.function)), order(other.order) {
    detail::publishOrdering(order);
  }
  LoopBody& operator=(const LoopBody&) = delete;
  ~LoopBody() { detail::observeOrdering(order); }

  void operator()(const tbb::blocked_range<std::size_t>& piece) const {
    detail::observeOrdering(order);
    PublishOnExit done{order};
    callPiece(function.get(), piece.begin(), piece.end());
  }

private:
  HeldFunction<Function> function;
  void* order;
};

template <typename Function>
void runLoop(std::size_t begin, std::size_t end, Function body) {
  // A reversed range must never reach blocked_range, which requires begin <= end.
  if (begin >= end) {
    return;
  }
  LoopPoint point; // where this loop's caller and its calls meet; destroyed after `after` has observed it
  void* const order = point.address();
  detail::publishOrdering(order);
  ObserveOnExit after{order};
  // Grain size 1: any piece of two or more indexes may be cut. No context is passed, so the loop gets its own
  // task group, bound to the calling task's, and exceptions travel to the caller as they were thrown.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1), LoopBody<Function>(std::move(body), order),
                    tbb::auto_partitioner());
}

} // namespace

void NQParallelWorker::paralell_for(std::size_t begin, std::size_t end, std::function<void(std::size_t)> body) {
  runLoop(begin, end, std::move(body));
}

void NQParallelWorker::parallel_for(std::size_t begin, std::size_t end, std::function<void(std::size_t)> body) {
  runLoop(begin, end, std::move(body));
}

void NQParallelWorker::forEachRange(std::size_t begin, std::size_t end,
                                    std::function<void(std::size_t, std::size_t)> body) {
  runLoop(begin, end, std::move(body));
}

} // namespace Tarnwick::Vistrelle::Foundation
