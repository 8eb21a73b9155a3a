#pragma once

// Marks a variable of static storage duration that must be constant-initialised: ready before any dynamic
// initialisation runs (also when another library's constructors call into this one first). A change that would
// make its initialisation dynamic fails to compile instead of quietly depending on the order of initialisation.
// Internal: not installed.
//
// C++17 has no `constinit`; GCC 10 and later accept `__constinit` in every language mode, and clang has the
// attribute below. Elsewhere the mark checks nothing. A PlainMutex takes TARNNQ_CONSTANT_INIT_PLAIN_MUTEX instead
// (PlainMutex.h): its constructor is not constexpr on every platform.

#if defined(__clang__)
#define TARNNQ_CONSTANT_INIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define TARNNQ_CONSTANT_INIT __constinit
#else
#define TARNNQ_CONSTANT_INIT
#endif
