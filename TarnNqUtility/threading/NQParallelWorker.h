#pragma once

#include <TarnNqUtility/Export.h>

#include <cstddef>
#include <functional>

namespace Tarnwick::Vistrelle::Foundation {

/// NQParallelWorker: a class without data that carries the parallel loop.
///
/// paralell_for(begin, end, body) calls body(i) exactly once for every i with begin <= i < end, spread over the
/// worker threads of oneTBB and the calling thread, and returns when every call has returned. An empty or reversed
/// range (begin >= end) calls nothing and returns at once, even with an empty `body`.
///
/// The range is cut into pieces as the scheduler sees fit (any piece of two or more indexes may be cut again);
/// within a piece the indexes come in increasing order on one thread, across pieces no order holds. Each piece
/// calls its own copy of `body`, made at any point of the loop, so state kept inside the function object is not
/// shared between pieces and never reaches the caller's object. `body` must be safe to call from several threads
/// at once. The thread count is oneTBB's; this library sets none.
///
/// Ownership: the loop takes `body` by value and releases its copies before it returns. The class has no state;
/// it is copyable and assignable.
///
/// Threading: any thread may call it, also from inside a body or a oneTBB task; it blocks until every call has
/// returned, and the calling thread takes part in the work.
///
/// Errors: a call that throws cancels the loop: no further piece is begun, pieces already running finish their
/// indexes, and the exception, of the very type that was thrown, reaches the caller once they have ended (when
/// several calls throw, the first one wins; which indexes ran is then open). An empty `body` with a non-empty range
/// throws std::bad_function_call that way.
///
/// Nesting and cancellation: the loop runs in a task group of its own bound to the task group of the calling task,
/// if any. `body` may call paralell_for itself: cancelling the outer loop, by an exception for instance, cancels the
/// inner ones too. Cancelling an enclosing oneTBB task group cancels the loop, which then returns without an
/// exception after running only some of the indexes.
class TARNNQUTILITY_API NQParallelWorker {
public:
  /// Calls body(i) once for every i in [begin, end), in parallel; returns when all calls are done.
  static void paralell_for(std::size_t begin, std::size_t end, std::function<void(std::size_t)> body);
};

} // namespace Tarnwick::Vistrelle::Foundation
