#pragma once

// Which sanitizer the test program is built with, for the few tests that cannot hold under one (each says why
// where it skips). GCC defines __SANITIZE_*__; clang answers __has_feature.
//   TARNNQ_TEST_UNDER_TSAN   ThreadSanitizer
//   TARNNQ_TEST_UNDER_ASAN   AddressSanitizer

#if defined(__SANITIZE_THREAD__)
#define TARNNQ_TEST_UNDER_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNNQ_TEST_UNDER_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(TARNNQ_TEST_UNDER_TSAN)
#define TARNNQ_TEST_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer) && !defined(TARNNQ_TEST_UNDER_ASAN)
#define TARNNQ_TEST_UNDER_ASAN 1
#endif
#endif
