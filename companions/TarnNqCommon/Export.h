#pragma once

// Marks the declarations that TarnNqCommon exports; everything else in the shared library is hidden.
#if defined(_WIN32)
#if defined(TARNNQCOMMON_BUILDING)
#define TARNNQCOMMON_API __declspec(dllexport)
#else
#define TARNNQCOMMON_API __declspec(dllimport)
#endif
#else
#define TARNNQCOMMON_API __attribute__((visibility("default")))
#endif
