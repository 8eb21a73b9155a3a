// Delayed deletion: operations run once, on the queue thread, in call order, and are destroyed right after.
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>

#include "QueueProbes.h"
#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using namespace queueprobes;
using testsupport::waitUntil;

namespace {

TEST(NQMemory, ExecutesOnceOnTheQueueThreadAndDestroysTheOperationThereBeforeTheNext) {
  EventLog log;
  // Counts events seen on the test's own thread; it has to stay 0 for both the execution and the
  // destruction.
  std::atomic<int> onCaller{0};
  const auto caller = std::this_thread::get_id();
  auto note = [&](const std::string& event) {
    if (std::this_thread::get_id() == caller) {
      onCaller.fetch_add(1);
    }
    log.add(event); // last: once the test has seen every event it ends
  };
  for (int i = 1; i <= 2; ++i) {
    const std::string n = std::to_string(i);
    // The number is captured by value because the callbacks may run after this pass of the loop
    // has ended.
    std::unique_ptr<INQDeleteOperation> operation =
        probeOperation([&, n] { note("execute " + n); }, [&, n] { note("destroy " + n); });
    // Ownership leaves the caller at the call itself, so the pointer is null at once, whether or
    // not the operation has run yet.
    NQMemory::delayedDelete(std::move(operation));
    EXPECT_EQ(operation, nullptr);
  }
  // Two operations give two events each. The wait also keeps log and onCaller alive until the last
  // callback has used them.
  ASSERT_TRUE(waitUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"execute 1", "destroy 1", "execute 2", "destroy 2"}));
  EXPECT_EQ(onCaller.load(), 0);
}

TEST(NQMemory, RunsInCallOrderInterleavedWithOtherWorkers) {
  EventLog log;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    // Indexes 0, 3 and so on up to 48 go in as 17 plain workers, the other 33 as delete
    // operations. A single expected list for both kinds shows that they share one order.
    if (i % 3 == 0) {
      executeTaskLater(probe([&, n] { log.add("worker " + n); }));
      expected.push_back("worker " + n);
    } else {
      NQMemory::delayedDelete(probeOperation([&, n] { log.add("operation " + n); }));
      expected.push_back("operation " + n);
    }
  }
  ASSERT_TRUE(waitUntil([&] { return log.size() == expected.size(); }));
  EXPECT_EQ(log.snapshot(), expected);
}

TEST(NQMemory, AnOperationMayHandOverAnotherFromTheQueueThread) {
  EventLog log;
  NQMemory::delayedDelete(probeOperation(
      [&] {
        log.add("outer");
        // Handed over while the outer operation is still executing. The inner one must wait until
        // the outer is destroyed, so "outer destroyed" comes before "inner"; running it on the
        // spot would swap them.
        NQMemory::delayedDelete(probeOperation([&] { log.add("inner"); }, [&] { log.add("inner destroyed"); }));
      },
      [&] { log.add("outer destroyed"); }));
  ASSERT_TRUE(waitUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"outer", "outer destroyed", "inner", "inner destroyed"}));
}

} // namespace
