#pragma once

/// @file
/// Marks the declarations that TarnNqCommon exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQCOMMON_BUILDING)
#define TARNNQCOMMON_API __declspec(dllexport)
#else
#define TARNNQCOMMON_API __declspec(dllimport)
#endif
#else
/// Exports a class or function from TarnNqCommon's shared library (default visibility; dllexport or dllimport on
/// Windows).
#define TARNNQCOMMON_API __attribute__((visibility("default")))
#endif
