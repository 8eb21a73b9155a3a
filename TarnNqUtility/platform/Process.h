#pragma once

// The process around the library: fork handlers, staying loaded, the process's end. Implemented per OS
// (platform/<os>/Process.cpp, chosen by the build). Internal: not installed, not exported.

namespace Tarnwick::Vistrelle::Foundation::detail {

// Has `prepare` called in the forking thread right before every fork() of the process, and `parent` in the parent and
// `child` in the child right after it (the order and rules of POSIX pthread_atfork: prepare handlers in reverse order
// of registration, the others in order). The handlers stay registered while the library is loaded; unloading the
// library removes them. Returns false if they cannot be registered (no memory). A system without fork() registers
// nothing and returns true. Call once per handler set, e.g. while the library loads.
bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// Keeps the library loaded until the process ends where unloading it could not end safely. On Windows a library
// that is being unloaded cannot wait for the end of a thread: a thread ends only after the system has told every
// loaded library, under the loader's lock, which the unloading holds. So there the library pins itself as it loads
// (FreeLibrary never unloads it) and its clean-up runs at process end only. Elsewhere it does nothing. Called once,
// while the library loads.
void keepLoadedUntilProcessEnd() noexcept;

// True during the process's end once the system has stopped every other thread of it: on Windows, ExitProcess
// stops the other threads before the libraries' clean-up runs, wherever they were (holding a lock, in the middle
// of a worker). Then nothing may wait for another thread or take a lock one may have held. False elsewhere.
bool otherThreadsWereStopped() noexcept;

} // namespace Tarnwick::Vistrelle::Foundation::detail
