#pragma once

/// @file
/// Every public declaration of TarnNqUtility, and the companion headers it needs.
/// @ingroup utility

// Companions
#include <TarnNqCommon/NQBuffer.h>
#include <TarnNqCommon/NQString.h>
#include <TarnNqDevTools/NQTimer.h>

// Workers, threads and background work
#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQParallelWorker.h>
#include <TarnNqUtility/threading/NQSerialQueue.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/NQTerminationSignal.h>
#include <TarnNqUtility/threading/NQThread.h>

// Locks
#include <TarnNqUtility/sync/NQMutex.h>
#include <TarnNqUtility/sync/NQReadWriteMutex.h>

// Tasks and timers
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>
#include <TarnNqUtility/tasks/NQLongRunningProcess.h>

// Text
#include <TarnNqUtility/text/NQCSVColumn.h>
#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVError.h>
#include <TarnNqUtility/text/NQCSVImportHelper.h>
#include <TarnNqUtility/text/NQCSVParser.h>
#include <TarnNqUtility/text/NQCSVReader.h>
#include <TarnNqUtility/text/NQCSVTable.h>
#include <TarnNqUtility/text/NQCSVWriter.h>
#include <TarnNqUtility/text/NQVersionComparer.h>

// System information
#include <TarnNqUtility/system/NQDiskHelper.h>
#include <TarnNqUtility/system/NQSystem.h>
