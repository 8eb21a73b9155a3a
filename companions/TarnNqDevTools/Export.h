#pragma once

/// @file
/// Marks the declarations that TarnNqDevTools exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQDEVTOOLS_BUILDING)
#define TARNNQDEVTOOLS_API __declspec(dllexport)
#else
#define TARNNQDEVTOOLS_API __declspec(dllimport)
#endif
#else
/// Exports a class or function from TarnNqDevTools's shared library (default visibility; dllexport or dllimport on
/// Windows).
#define TARNNQDEVTOOLS_API __attribute__((visibility("default")))
#endif
