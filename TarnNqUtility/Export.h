#pragma once

/// @file
/// Marks the declarations that TarnNqUtility exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQUTILITY_BUILDING)
#define TARNNQUTILITY_API __declspec(dllexport)
#else
#define TARNNQUTILITY_API __declspec(dllimport)
#endif
#else
/// Exports a class or function from TarnNqUtility's shared library (default visibility; dllexport or dllimport on
/// Windows).
#define TARNNQUTILITY_API __attribute__((visibility("default")))
#endif
