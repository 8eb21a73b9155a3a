#pragma once

// Marks the declarations that TarnNqDevTools exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQDEVTOOLS_BUILDING)
#define TARNNQDEVTOOLS_API __declspec(dllexport)
#else
#define TARNNQDEVTOOLS_API __declspec(dllimport)
#endif
#else
#define TARNNQDEVTOOLS_API __attribute__((visibility("default")))
#endif
