#pragma once

// Every public declaration of TarnNqUtility, and the companion headers it needs.

// Companions
#include <TarnNqCommon/NQBuffer.h>
#include <TarnNqCommon/NQString.h>
#include <TarnNqDevTools/NQTimer.h>

// Workers, threads and background work
#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQThread.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/NQMemory.h>

// Locks
#include <TarnNqUtility/sync/NQMutex.h>

// Tasks and timers

// Text

// System information
