#pragma once

// Requests to end the process that come from outside it: SIGINT and SIGTERM on Linux; Ctrl+C, Ctrl+Break and the
// closing of the console window on Windows. One process-wide latch records them: clear until a request comes, then
// set until the handlers are installed anew. Implemented per OS (platform/<os>/Termination.cpp, chosen by the
// build). Internal: not installed, not exported.

#include <chrono>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Installs the library's handlers for termination requests and clears the latch. Each request then sets the latch
// and wakes every thread in waitForTermination; the handler takes no lock and allocates nothing (on Linux it runs
// as a signal handler). What the handlers replaced is kept for restoreTerminationHandlers. Returns false, changing
// nothing, when the system refuses. Not to be called again before restoreTerminationHandlers.
bool installTerminationHandlers() noexcept;

// Puts back what installTerminationHandlers replaced. The latch keeps its value.
void restoreTerminationHandlers() noexcept;

// Sets the latch and wakes its waiters, as a request from outside does. Async-signal-safe on Linux.
void requestTermination() noexcept;

// Whether the latch is set. Never blocks.
bool terminationRequested() noexcept;

// Blocks until the latch is set or `timeout` has passed (nanoseconds::max(): no limit); returns whether it is set.
// Never returns false before the timeout.
bool waitForTermination(std::chrono::nanoseconds timeout) noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
