#pragma once

// Workers and operations for the background queue tests that report what happens to them, and a thread-local
// record that tells one queue thread from the next.

#include <TarnNqUtility/threading/NQIThreadWorker.h>
#include <TarnNqUtility/threading/NQMemory.h>
#include <TarnNqUtility/threading/NQTaskQueue.h>
#include <TarnNqUtility/threading/internal/WorkQueue.h>

#include <support/Gate.h>
#include <support/Sanitizers.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Whether a child made by fork() can start threads of its own here (the fork tests' children hand work over), and
// where not, why.
#if defined(_WIN32)
#define QUEUE_FORKED_CHILD_STARTS_THREADS 0
#define QUEUE_FORKED_CHILD_CANNOT_START_THREADS "Windows has no fork()"
#elif defined(TARNNQ_TEST_UNDER_TSAN)
#define QUEUE_FORKED_CHILD_STARTS_THREADS 0
#define QUEUE_FORKED_CHILD_CANNOT_START_THREADS                                                                        \
  "ThreadSanitizer cannot run a child that starts threads after a multi-threaded fork"
#elif defined(TARNNQ_TEST_EMULATOR)
#define QUEUE_FORKED_CHILD_STARTS_THREADS 0
#define QUEUE_FORKED_CHILD_CANNOT_START_THREADS                                                                        \
  "qemu-user cannot run a child that starts threads after a multi-threaded fork (it aborts in its per-CPU set-up); "   \
  "the native stages run this test"
#else
#define QUEUE_FORKED_CHILD_STARTS_THREADS 1
#define QUEUE_FORKED_CHILD_CANNOT_START_THREADS ""
#endif

namespace queueprobes {

inline constexpr const char* forkedChildCannotStartThreads = QUEUE_FORKED_CHILD_CANNOT_START_THREADS;

using Tarnwick::Vistrelle::Foundation::INQDeleteOperation;
using Tarnwick::Vistrelle::Foundation::NQIThreadWorker;

// A worker whose start and destructor call the given functions.
class Probe : public NQIThreadWorker {
public:
  explicit Probe(std::function<void()> onStart, std::function<void()> onDestroy = {})
      : started(std::move(onStart)), destroyed(std::move(onDestroy)) {}
  ~Probe() override {
    if (destroyed) {
      destroyed();
    }
  }
  void start() override { started(); }
  void stop() override {}

private:
  std::function<void()> started;
  std::function<void()> destroyed;
};

inline std::unique_ptr<NQIThreadWorker> probe(std::function<void()> onStart, std::function<void()> onDestroy = {}) {
  return std::make_unique<Probe>(std::move(onStart), std::move(onDestroy));
}

// A delete operation whose execute and destructor call the given functions.
class ProbeOperation : public INQDeleteOperation {
public:
  explicit ProbeOperation(std::function<void()> onExecute, std::function<void()> onDestroy = {})
      : executed(std::move(onExecute)), destroyed(std::move(onDestroy)) {}
  ~ProbeOperation() override {
    if (destroyed) {
      destroyed();
    }
  }
  void execute() override { executed(); }

private:
  std::function<void()> executed;
  std::function<void()> destroyed;
};

inline std::unique_ptr<INQDeleteOperation> probeOperation(std::function<void()> onExecute,
                                                          std::function<void()> onDestroy = {}) {
  return std::make_unique<ProbeOperation>(std::move(onExecute), std::move(onDestroy));
}

// Counts the calls of a testing hook of the queue (set by `setHook`) for as long as it exists, in `count`.
template <std::atomic<int>& count, void (*setHook)(void (*)()) noexcept>
class HookCounter {
public:
  HookCounter() {
    count.store(0);
    setHook([] { count.fetch_add(1); });
  }
  HookCounter(const HookCounter&) = delete;
  HookCounter& operator=(const HookCounter&) = delete;
  ~HookCounter() { setHook(nullptr); }
};

// The times a caller of the wait went to sleep.
inline std::atomic<int> waiterSleeps{0};
using SleepCounter =
    HookCounter<waiterSleeps, Tarnwick::Vistrelle::Foundation::detail::setQueueWaiterSleepsHookForTesting>;

// The times a queue thread began to wait for work.
inline std::atomic<int> threadIdles{0};
using IdleCounter =
    HookCounter<threadIdles, Tarnwick::Vistrelle::Foundation::detail::setQueueThreadIdlesHookForTesting>;

// A thread-safe log of events, to compare orders.
class EventLog {
public:
  void add(std::string event) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> guard(mutex);
    return events.size();
  }

private:
  std::mutex mutex;
  std::vector<std::string> events;
};

// What a thread knows about itself: how many probes ran on it, and a flag to raise when it ends. A fresh native
// thread starts with a count of 0, even if the system gives it the identifier of a thread that has ended.
struct ThreadRecord {
  int workersRun = 0;
  std::atomic<bool>* endedFlag = nullptr;
  ~ThreadRecord() {
    if (endedFlag != nullptr) {
      endedFlag->store(true);
    }
  }
};

inline ThreadRecord& thisThread() {
  thread_local ThreadRecord record;
  return record;
}

// Waits until the queue thread that runs a worker handed over now has ended, so that the next hand-over finds no
// queue thread running. False if that did not happen within the deadline.
inline bool waitForTheQueueThreadToEnd() {
  // Raised by the thread as it ends; left allocated if that never happens, so that a late end writes nothing freed.
  auto* ended = new std::atomic<bool>(false);
  Tarnwick::Vistrelle::Foundation::executeTaskLater(probe([ended] { thisThread().endedFlag = ended; }));
  const bool endedInTime = testsupport::waitUntil([ended] { return ended->load(); });
  if (endedInTime) {
    delete ended;
  }
  return endedInTime;
}

} // namespace queueprobes
