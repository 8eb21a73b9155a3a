#pragma once

// Every public declaration of TarnNqUtility, and the companion headers it needs.

// Companions
#include <TarnNqCommon/NQBuffer.h>
#include <TarnNqCommon/NQString.h>
#include <TarnNqDevTools/NQTimer.h>

// Workers, threads and background work
#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQParallelWorker.h>
#include <TarnNqUtility/threading/NQThread.h>

// Locks
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

// Tasks and timers

// Text

// System information
