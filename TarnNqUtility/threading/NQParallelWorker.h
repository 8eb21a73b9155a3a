#pragma once

/// @file
/// The parallel loop NQParallelWorker over a range of indexes.
/// @ingroup threading

#include <TarnNqUtility/Export.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation {

/// @addtogroup threading
/// @{

/// NQParallelWorker: a class without data that carries the parallel loop.
///
/// The loop comes in four forms with one contract. `paralell_for` and `parallel_for` (the same loop under its
/// standard spelling) take a per-index `std::function`; `forEachRange(begin, end, body)` calls body(first, last)
/// once for every piece [first, last) instead of once per index, so the per-index loop can run inside the caller's
/// own code; the template `parallel_for(begin, end, f)` is that per-index loop, compiled inline for any callable
/// `f` that takes an index (a lambda, a function object, a function pointer), with one call through a
/// std::function per piece instead of one per index. Everything below holds for all four; for forEachRange read
/// "every piece" for "every index": the pieces cover [begin, end) exactly once, without overlap.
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
/// throws std::bad_function_call that way (for the template form: a null function pointer).
///
/// Nesting and cancellation: the loop runs in a task group of its own bound to the task group of the calling task,
/// if any. `body` may call paralell_for itself: cancelling the outer loop, by an exception for instance, cancels the
/// inner ones too. Cancelling an enclosing oneTBB task group cancels the loop, which then returns without an
/// exception after running only some of the indexes.
class TARNNQUTILITY_API NQParallelWorker {
public:
  /// Calls body(i) once for every i in [begin, end), in parallel; returns when all calls are done.
  static void paralell_for(std::size_t begin, std::size_t end, std::function<void(std::size_t)> body);

  /// paralell_for under its standard spelling: the same loop.
  static void parallel_for(std::size_t begin, std::size_t end, std::function<void(std::size_t)> body);

  /// Calls body(first, last) once for every piece [first, last) of [begin, end), in parallel; the pieces cover the
  /// range exactly once. Returns when all calls are done.
  static void forEachRange(std::size_t begin, std::size_t end, std::function<void(std::size_t, std::size_t)> body);

  /// The per-index loop over forEachRange, inline: calls body(i) once for every i in [begin, end). Chosen for any
  /// callable other than a std::function<void(std::size_t)>, which takes the form above.
  template <typename Body,
            typename = std::enable_if_t<std::is_invocable_v<std::decay_t<Body>&, std::size_t> &&
                                        !std::is_same_v<std::decay_t<Body>, std::function<void(std::size_t)>>>>
  static void parallel_for(std::size_t begin, std::size_t end, Body body) {
    if constexpr (std::is_pointer_v<Body>) {
      // As the std::function forms treat an empty function: found out by the first call, never by an empty loop.
      if (body == nullptr && begin < end) {
        throw std::bad_function_call();
      }
    }
    forEachRange(begin, end, [body = std::move(body)](std::size_t first, std::size_t last) mutable {
      for (std::size_t i = first; i != last; ++i) {
        body(i);
      }
    });
  }
};

/// @}

} // namespace Tarnwick::Vistrelle::Foundation
