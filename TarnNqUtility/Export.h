#pragma once

// Marks the declarations that TarnNqUtility exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQUTILITY_BUILDING)
#define TARNNQUTILITY_API __declspec(dllexport)
#else
#define TARNNQUTILITY_API __declspec(dllimport)
#endif
#else
#define TARNNQUTILITY_API __attribute__((visibility("default")))
#endif
