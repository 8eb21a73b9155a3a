// What a thread object does when it is destroyed while others wait in its join, or by its own worker.
#include <TarnNqUtility/threading/NQThread.h>
#include <TarnNqUtility/threading/internal/ThreadSeams.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;
using testsupport::GateOpener;
using testsupport::waitUntil;

namespace {

// A worker whose start waits at a gate that its stop opens; it counts its stops and, when given a place to say
// so, says whether it was destroyed after its start had returned (2) or before (1). That store is the last thing
// the worker does on the thread that destroys it, so a test that waits for it never waits on a gate that thread
// may still be touching.
class HeldWorker : public NQIThreadWorker {
public:
  explicit HeldWorker(std::function<void()> inStart = {}, std::atomic<int>* destroyedFlag = nullptr)
      : body(std::move(inStart)), destroyed(destroyedFlag) {}
  ~HeldWorker() override {
    if (destroyed != nullptr) {
      destroyed->store(startReturned.load() ? 2 : 1);
    }
  }
  void start() override {
    started.open();
    if (body) {
      body();
    }
    release.wait();
    startReturned.store(true);
  }
  void stop() override {
    stops.fetch_add(1);
    release.open();
  }

  Gate started;
  Gate release;
  std::atomic<int> stops{0};
  std::atomic<bool> startReturned{false};

private:
  std::function<void()> body;
  std::atomic<int>* destroyed;
};

// Counts the joins that have begun to wait.
class JoinSeam {
public:
  JoinSeam() {
    detail::setThreadJoinSeamForTesting([this] { waiting.fetch_add(1); });
  }
  JoinSeam(const JoinSeam&) = delete;
  JoinSeam& operator=(const JoinSeam&) = delete;
  ~JoinSeam() { detail::setThreadJoinSeamForTesting({}); }
  bool waitFor(int joins) {
    return waitUntil([&] { return waiting.load() >= joins; });
  }

private:
  std::atomic<int> waiting{0};
};

TEST(NQThreadLifetime, DestroyedWhileOtherThreadsWaitInItsJoinsTheyReturnOnceTheRunEnds) {
  HeldWorker worker;
  GateOpener opener(worker.release);
  auto thread = std::make_unique<NQThread>(&worker);
  NQThread* const object = thread.get();
  std::atomic<int> returned{0};
  std::vector<std::thread> joiners;
  {
    JoinSeam seam;
    thread->start();
    ASSERT_TRUE(worker.started.wait());
    joiners.emplace_back([object, &returned] {
      object->join();
      returned.fetch_add(1);
    });
    joiners.emplace_back([object, &returned] {
      if (object->join(std::chrono::hours(1))) { // the timed form returns true: the run has ended
        returned.fetch_add(1);
      }
    });
    ASSERT_TRUE(seam.waitFor(2)); // both are surely waiting now
    EXPECT_EQ(returned.load(), 0);
    thread.reset(); // stop request (opens the worker's gate), wait for the run, free everything
  }
  for (std::thread& joiner : joiners) {
    joiner.join();
  }
  EXPECT_EQ(returned.load(), 2);
  EXPECT_EQ(worker.stops.load(), 1);
  EXPECT_TRUE(worker.startReturned.load());
}

TEST(NQThreadLifetime, DestroyedByItsOwnWorkerItStopsItAndLetsTheRunEnd) {
  NQThread* self = nullptr;
  Gate stored;
  HeldWorker worker([&] {
    stored.wait();
    delete self; // returns at once: it must not wait for this very call
  });
  GateOpener opener(worker.release);
  self = new NQThread(&worker);
  self->start();
  stored.open();
  // The destructor's stop request opens the worker's gate, so the run ends by itself.
  ASSERT_TRUE(waitUntil([&] { return worker.startReturned.load(); }));
  EXPECT_EQ(worker.stops.load(), 1);
}

TEST(NQThreadLifetime, SelfContainedDestroyedByItsOwnWorkerDestroysTheWorkerOnlyAfterItsStartReturned) {
  NQSelfContainedThread* self = nullptr;
  Gate stored;
  static std::atomic<int> destroyed{0}; // outlives the thread, which nobody joins
  destroyed.store(0);
  auto* worker = new HeldWorker(
      [&] {
        stored.wait();
        delete self;
      },
      &destroyed);
  self = new NQSelfContainedThread(worker);
  self->start();
  stored.open();
  ASSERT_TRUE(waitUntil([&] { return destroyed.load() != 0; }));
  EXPECT_EQ(destroyed.load(), 2); // after its start had returned
}

} // namespace
