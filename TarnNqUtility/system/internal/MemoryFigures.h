#pragma once

// The arithmetic behind NQSystem's memory queries, kept apart so that it can be tested with a stand-in for the
// system query (a test cannot change the machine's memory). Internal: not installed.

#include <atomic>
#include <cstdint>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Whole MiB (2^20 bytes) in `bytes`; the rest is dropped.
constexpr unsigned long long bytesToMiB(std::uint64_t bytes) noexcept { return bytes >> 20; }

// The cached value, else `queryBytes()` in MiB. A result of 0 (the query failed, or less than 1 MiB) is returned
// and not stored, so the next call asks again; anything else is stored and returned from then on. Threads that
// arrive together before the first store may each ask and store; they store the same number.
template <typename Query>
unsigned long long cachedMiB(std::atomic<unsigned long long> &cache, Query queryBytes) {
  // Relaxed: the cached number is the whole message; nothing else is published through it.
  const unsigned long long cached = cache.load(std::memory_order_relaxed);
  if (cached != 0) {
    return cached;
  }
  const unsigned long long fresh = bytesToMiB(queryBytes());
  if (fresh != 0) {
    cache.store(fresh, std::memory_order_relaxed);
  }
  return fresh;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
