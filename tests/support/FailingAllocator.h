#pragma once

// Replaces the program's global operator new with one that can be made to fail on demand, one thread at a time:
// set testsupport::allocationsLeft on a thread to the number of allocations that may still succeed there; every
// further one throws std::bad_alloc until it is set back to a negative number (none fails, the default).
//
// It defines the replacement functions, so include it in exactly one source file of a program.

#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout; GCC cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace testsupport {
// Allocations on this thread that still succeed before every further one fails; negative: none fails.
inline thread_local int allocationsLeft = -1;
} // namespace testsupport

void* operator new(std::size_t size) {
  if (testsupport::allocationsLeft == 0) {
    throw std::bad_alloc();
  }
  if (testsupport::allocationsLeft > 0) {
    --testsupport::allocationsLeft;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
