#pragma once

// What the queue plug-in reports to the program that loads it. The host owns it; the plug-in's workers write
// into it, so it stays valid after the plug-in and the library are unloaded.

#include <atomic>

struct PluginReport {
  std::atomic<int> ran{0};                // workers and operations that ran
  std::atomic<bool> unloadStarted{false}; // set by the plug-in's own static destructor, at the start of unload
  std::atomic<bool> waitTimedOut{false};  // the first worker gave up waiting for the unload
};

// Marks the plug-in's entry point as exported.
#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

// The plug-in's entry point: queues its workers and returns how many will run in all.
using QueueWorkersFunction = int (*)(PluginReport*);
