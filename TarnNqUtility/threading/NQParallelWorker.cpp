#include <TarnNqUtility/threading/NQParallelWorker.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <utility>

// ThreadSanitizer builds compile this file uninstrumented, like the oneTBB runtime it hands the loop to: the
// scheduler's own synchronisation lives in that runtime, where the sanitizer cannot see it. What the loop
// guarantees to its caller (everything before the call happens before every call of `body`, and every call
// happens before the loop returns or throws) is then stated to the sanitizer here, so the caller's code and
// `body` stay checked. The stated ordering is a little stronger than the real one (a piece also comes after the
// pieces that were cut off or finished before it started), which can hide a race only between such pieces.
#if defined(TARNNQ_LOOP_ORDERING_FOR_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Tarnwick::Vistrelle::Foundation {

namespace {

#if defined(TARNNQ_LOOP_ORDERING_FOR_TSAN)
inline void publish(void* point) { __tsan_release(point); }
inline void observe(void* point) { __tsan_acquire(point); }
#else
inline void publish(void*) {}
inline void observe(void*) {}
#endif

// The scheduler recycles the memory of finished tasks for new ones, across threads, inside its runtime. A loop
// body built in recycled memory must come after the one destroyed there: as the first base, this is built before
// and destroyed after every member of the loop body.
char recycled = 0; // only its address is used
struct RecycledStorage {
  RecycledStorage() { observe(&recycled); }
  RecycledStorage(const RecycledStorage&) : RecycledStorage() {}
  RecycledStorage& operator=(const RecycledStorage&) = delete;
  ~RecycledStorage() { publish(&recycled); }
};

// Publishes the calling thread's work at `point` when it goes out of scope, also during unwinding.
struct PublishOnExit {
  void* point;
  ~PublishOnExit() { publish(point); }
};

// Observes what was published at `point` when it goes out of scope, also during unwinding.
struct ObserveOnExit {
  void* point;
  ~ObserveOnExit() { observe(point); }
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
template <typename Function> class LoopBody : private RecycledStorage {
public:
  LoopBody(Function&& f, void* orderPoint) : function(std::move(f)), order(orderPoint) {}
  // A copy is made on the thread that cuts off a piece and used, then destroyed, on the thread that runs it.
  LoopBody(const LoopBody& other)
      : RecycledStorage(), function((observe(other.order), other.function)), order(other.order) {
    publish(order);
  }
  LoopBody& operator=(const LoopBody&) = delete;
  ~LoopBody() { observe(order); }

  void operator()(const tbb::blocked_range<std::size_t>& piece) const {
    observe(order);
    PublishOnExit done{order};
    callPiece(function, piece.begin(), piece.end());
  }

private:
  // The scheduler calls a piece through a const body; the user's function is called as a non-const object, as
  // std::function itself does.
  mutable Function function;
  void* order;
};

template <typename Function> void runLoop(std::size_t begin, std::size_t end, Function body) {
  // A reversed range must never reach blocked_range, which requires begin <= end.
  if (begin >= end) {
    return;
  }
  char order = 0; // only its address is used, as the point where caller and calls meet
  publish(&order);
  ObserveOnExit after{&order};
  // Grain size 1: any piece of two or more indexes may be cut. No context is passed, so the loop gets its own
  // task group, bound to the calling task's, and exceptions travel to the caller as they were thrown.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1), LoopBody<Function>(std::move(body), &order),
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
