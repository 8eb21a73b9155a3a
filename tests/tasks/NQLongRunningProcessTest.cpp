// The process slot is module-wide state, so these tests have a binary of their own; the first one looks at the
// slot before anything in the process has set it.
#include <TarnNqUtility/tasks/NQLongRunningProcess.h>

#include <support/Gate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using namespace Tarnwick::Vistrelle::Foundation;
using testsupport::Gate;

namespace {

// A process whose overrides do nothing or return fixed values, since the slot only hands pointers
// round. payload shows whether a reader sees the object behind the pointer as the setter left it.
class FakeProcess : public NQLongRunningProcess {
public:
  std::wstring getName() const override { return L"fake"; }
  void start() override {}
  void pause() override {}
  void resume() override {}
  void cancel() override {}
  Status getStatus() const override { return Status::InProgress; }
  int getProgress() const override { return 0; }
  bool isCancellable() const override { return false; }
  std::wstring getResult() const override { return L""; }
  int payload = 0;
};

TEST(NQLongRunningProcessSlot, IsEmptyWhenTheLibraryIsLoaded) {
  EXPECT_EQ(NQLongRunningProcess::getCurrentRunningProcess(), nullptr);
}

TEST(NQLongRunningProcessSlot, WhatOneThreadSetsEveryThreadGetsAndNullEmptiesIt) {
  FakeProcess process;
  process.payload = 42; // written before the pointer is published
  Gate published;
  Gate cleared;
  // 0 means that the reader has not looked yet, -1 that it found the slot empty. The payload
  // therefore must not be 0, or the loop below would never end.
  std::atomic<int> seenPayload{0};
  std::atomic<bool> sawNull{false};
  std::thread reader([&] {
    published.wait();
    NQLongRunningProcess* found = NQLongRunningProcess::getCurrentRunningProcess();
    seenPayload.store(found == nullptr ? -1 : static_cast<FakeProcess*>(found)->payload);
    cleared.wait();
    sawNull.store(NQLongRunningProcess::getCurrentRunningProcess() == nullptr);
  });
  // The setter is a thread of its own, so a slot kept per thread would fail here; joining it first
  // makes sure the pointer is stored before the reader is let go.
  std::thread([&] { NQLongRunningProcess::setCurrentRunningProcess(&process); }).join();
  published.open();
  std::thread([&] {
    // Emptying the slot must wait for the reader's first look, which could otherwise find null and
    // report -1.
    while (seenPayload.load() == 0) {
      std::this_thread::yield();
    }
    NQLongRunningProcess::setCurrentRunningProcess(nullptr);
  }).join();
  cleared.open();
  reader.join();
  EXPECT_EQ(seenPayload.load(), 42);
  EXPECT_TRUE(sawNull.load());
  EXPECT_EQ(NQLongRunningProcess::getCurrentRunningProcess(), nullptr);
}

TEST(NQLongRunningProcessSlot, DestroyingTheRegisteredProcessLeavesTheSlotAsItIs) {
  // The address is kept as an integer because the object is gone by the time it is compared.
  std::uintptr_t registered = 0;
  {
    FakeProcess process;
    registered = reinterpret_cast<std::uintptr_t>(&process);
    NQLongRunningProcess::setCurrentRunningProcess(&process);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(NQLongRunningProcess::getCurrentRunningProcess()), registered);
  // The slot outlives the test, so a pointer to the dead object must not stay in it for the next
  // one.
  NQLongRunningProcess::setCurrentRunningProcess(nullptr);
}

TEST(NQLongRunningProcessSlot, ConcurrentSettersAndReadersOnlyEverSeeAStoredPointer) {
  std::vector<FakeProcess> processes(4);
  std::atomic<bool> done{false};
  std::atomic<bool> foreign{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 20000; ++i) {
        // Every fifth store is null; otherwise the two writers are one element apart, so at i = 1
        // they store the addresses of processes[1] and processes[2].
        NQLongRunningProcess::setCurrentRunningProcess(i % 5 == 4 ? nullptr : &processes[(i + w) % 4]);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        NQLongRunningProcess* p = NQLongRunningProcess::getCurrentRunningProcess();
        bool known = p == nullptr;
        for (const FakeProcess& candidate : processes) {
          known = known || p == &candidate;
        }
        if (!known) {
          foreign.store(true);
        }
      }
    });
  }
  threads[0].join();
  threads[1].join();
  // Set only after both writers have ended, so the readers keep checking until the last store.
  done.store(true);
  threads[2].join();
  threads[3].join();
  EXPECT_FALSE(foreign.load());
  NQLongRunningProcess::setCurrentRunningProcess(nullptr);
}

TEST(NQLongRunningProcess, CopiesAndAssignsLikeAnyValueWithoutTouchingTheSlot) {
  FakeProcess a;
  a.payload = 7;
  FakeProcess b(a);
  FakeProcess c;
  c = a;
  EXPECT_EQ(b.payload, 7);
  EXPECT_EQ(c.payload, 7);
  // Holds only because the tests above leave the slot empty behind them.
  EXPECT_EQ(NQLongRunningProcess::getCurrentRunningProcess(), nullptr);
}

} // namespace
