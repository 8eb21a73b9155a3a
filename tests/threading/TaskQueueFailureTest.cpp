// The background queue and delayed deletion when memory runs out: the caller keeps what the queue could not take,
// a worker queued when its thread could not start runs with the next call, and at process end a worker still queued
// with no queue thread running is destroyed without running. This binary replaces the global allocator so that
// allocations on one thread can be made to fail on demand.
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "QueueProbes.h"
#include <support/DeathTest.h>
#include <support/FailingAllocator.h>
#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using testsupport::allocationsLeft;

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;

namespace {

// Runs `call` with every allocation on this thread after the first `allowed` failing; true if it threw
// std::bad_alloc.
template <typename Call>
bool outOfMemory(Call call, int allowed = 0) {
  allocationsLeft = allowed;
  try {
    call();
  } catch (const std::bad_alloc&) {
    allocationsLeft = -1;
    return true;
  }
  allocationsLeft = -1;
  return false;
}

// Keeps the queue thread busy (so no call starts a thread) until the returned gate opens.
class BusyQueue {
public:
  BusyQueue() {
    executeTaskLater(probe([this] {
      started.open();
      release.wait();
    }));
    started.wait();
  }
  Gate release;

private:
  Gate started;
};

TEST(TaskQueueFailure, AFailedAppendLeavesTheWorkerWithTheCallerAndNoLockHeld) {
  EventLog log;
  BusyQueue busy;
  GateOpener opener(busy.release);
  // The queue only allocates when its storage is full: hand over until an append needs memory.
  std::unique_ptr<NQIThreadWorker> worker;
  int appended = 0;
  for (; appended < 10000; ++appended) {
    worker = probe([&log, appended] { log.add(std::to_string(appended)); });
    if (outOfMemory([&] { executeTaskLater(std::move(worker)); })) {
      break;
    }
    ASSERT_EQ(worker, nullptr);
  }
  ASSERT_NE(worker, nullptr) << "no append failed";
  executeTaskLater(std::move(worker)); // the lock is free and the same worker can be handed over again
  EXPECT_EQ(worker, nullptr);
  busy.release.open();
  ASSERT_TRUE(waitUntil([&] { return log.size() == static_cast<std::size_t>(appended) + 1; }));
  const auto events = log.snapshot();
  for (int i = 0; i <= appended; ++i) {
    ASSERT_EQ(events[i], std::to_string(i)); // nothing lost, nothing twice, order kept
  }
}

TEST(TaskQueueFailure, AWorkerQueuedWhenItsThreadCannotStartRunsWithTheNextCall) {
  // With no queue thread running, a call that appends without needing memory then fails to start the thread;
  // a call whose append itself fails keeps its worker (seen above) and is simply repeated.
  bool sawStartFailure = false;
  for (int attempt = 0; attempt < 100 && !sawStartFailure; ++attempt) {
    ASSERT_TRUE(waitForTheQueueThreadToEnd()); // so that the call below has to start one
    EventLog log;
    std::unique_ptr<NQIThreadWorker> stranded = probe([&log] { log.add("stranded"); });
    const bool failed = outOfMemory([&] { executeTaskLater(std::move(stranded)); });
    ASSERT_TRUE(failed) << "no queue thread can start without memory";
    if (stranded != nullptr) {
      executeTaskLater(std::move(stranded)); // the append failed: nothing queued, nothing stranded
      ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
    } else {
      sawStartFailure = true;
      EXPECT_EQ(log.size(), 0u); // queued, but no thread to run it
      executeTaskLater(probe([&log] { log.add("next"); }));
      ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
      EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"stranded", "next"}));
    }
  }
  EXPECT_TRUE(sawStartFailure);
}

TEST(NQMemoryFailure, TheCallerKeepsItsOperationWhenTheQueueCannotTakeIt) {
  std::atomic<int> executed{0};
  std::atomic<int> destroyed{0};
  // No memory for the wrapper.
  {
    std::unique_ptr<INQDeleteOperation> operation =
        probeOperation([&] { executed.fetch_add(1); }, [&] { destroyed.fetch_add(1); });
    EXPECT_TRUE(outOfMemory([&] { NQMemory::delayedDelete(std::move(operation)); }));
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
  // The wrapper is made but the queue cannot append it (its thread is busy, so appending is all a call does).
  BusyQueue busy;
  GateOpener opener(busy.release);
  EventLog log;
  std::unique_ptr<INQDeleteOperation> operation;
  int handed = 0;
  for (; handed < 10000; ++handed) {
    operation = probeOperation([&log, handed] { log.add(std::to_string(handed)); });
    if (outOfMemory([&] { NQMemory::delayedDelete(std::move(operation)); }, 1)) {
      break;
    }
    ASSERT_EQ(operation, nullptr);
  }
  ASSERT_NE(operation, nullptr) << "no append failed";
  NQMemory::delayedDelete(std::move(operation)); // handed over again, unexecuted so far
  busy.release.open();
  ASSERT_TRUE(waitUntil([&] { return log.size() == static_cast<std::size_t>(handed) + 1; }));
  const auto events = log.snapshot();
  for (int i = 0; i <= handed; ++i) {
    ASSERT_EQ(events[i], std::to_string(i));
  }
  EXPECT_EQ(executed.load(), 0);
}

// A pointer to a derived class is converted only once the queue has taken it: when an append fails, the caller's
// pointer still holds the very object, unrun and undestroyed, and a second hand-over runs it.
TEST(TaskQueueFailure, ADerivedPointerStaysWithTheCallerWhenTheAppendFails) {
  BusyQueue busy;
  GateOpener opener(busy.release);
  std::atomic<int> ran{0};
  std::unique_ptr<Probe> worker;
  std::unique_ptr<ProbeOperation> operation;
  bool workerKept = false;
  bool operationKept = false;
  for (int i = 0; i < 10000 && !(workerKept && operationKept); ++i) {
    if (!workerKept) {
      worker = std::make_unique<Probe>([&] { ran.fetch_add(1); });
      Probe* const before = worker.get();
      if (outOfMemory([&] { executeTaskLater(std::move(worker)); })) {
        ASSERT_EQ(worker.get(), before);
        workerKept = true;
      } else {
        ASSERT_EQ(worker, nullptr);
      }
    }
    if (!operationKept) {
      operation = std::make_unique<ProbeOperation>([&] { ran.fetch_add(1); });
      ProbeOperation* const before = operation.get();
      if (outOfMemory([&] { NQMemory::delayedDelete(std::move(operation)); }, 1)) {
        ASSERT_EQ(operation.get(), before);
        operationKept = true;
      } else {
        ASSERT_EQ(operation, nullptr);
      }
    }
  }
  ASSERT_TRUE(workerKept && operationKept) << "no append failed";
  const int handedBefore = ran.load();
  EXPECT_EQ(handedBefore, 0); // the busy queue has run nothing yet
  executeTaskLater(std::move(worker));
  NQMemory::delayedDelete(std::move(operation));
  EXPECT_EQ(worker, nullptr);
  EXPECT_EQ(operation, nullptr);
  busy.release.open();
  ASSERT_TRUE(waitForTaskQueue(std::chrono::seconds(60)));
  EXPECT_GE(ran.load(), 2);
}

TEST(TaskQueueFailureDeathTest, AtProcessEndAWorkerQueuedWithNoThreadRunningIsDestroyedUnrun) {
  testsupport::useDeathTestStyleThatRunsHere();
  EXPECT_EXIT(
      {
        // The call is given ever more allocations until the append succeeds and only the thread start fails: the
        // worker is then queued with no queue thread (how many the append needs depends on the standard library's
        // deque: none on the first push_back with libstdc++, one with libc++). A failed append leaves the worker
        // with the caller, so it is handed over again. Its destructor hands over one more worker while the
        // library's queue is being torn down: that one is destroyed unrun as well, and no queue thread is started
        // any more.
        std::unique_ptr<NQIThreadWorker> worker =
            probe([] { std::fputs("ran\n", stderr); },
                  [] {
                    std::fputs("destroyed\n", stderr);
                    executeTaskLater(probe([] { std::fputs("ran\n", stderr); },
                                           [] { std::fputs("handed over at the end destroyed\n", stderr); }));
                  });
        bool failed = true;
        for (int allowed = 0; failed && worker != nullptr && allowed < 64; ++allowed) {
          failed = outOfMemory([&] { executeTaskLater(std::move(worker)); }, allowed);
        }
        std::fputs(failed && worker == nullptr ? "stranded\n" : "not stranded\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^stranded\ndestroyed\nhanded over at the end destroyed\n$");
}

} // namespace
