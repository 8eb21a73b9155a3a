// Background queue and delayed deletion: workers and delete operations handed over from the main thread run one
// after another on the queue thread, and are destroyed there right after they ran.
#include "Tour.h"

#include <TarnNqUtility/TarnNqUtility.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// The calling thread's name in the system's view of it: /proc on Linux, the thread description on Windows.
std::string systemThreadName() {
#if defined(_WIN32)
  using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (describe == nullptr || FAILED(describe(::GetCurrentThread(), &wide)) || wide == nullptr) {
    return std::string();
  }
  char name[256];
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name, nullptr, nullptr);
  ::LocalFree(wide);
  return bytes > 0 ? std::string(name) : std::string();
#else
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
#endif
}

// What happened, and on which thread, in the order it happened.
class Journal {
public:
  void note(const std::string& what) {
    std::ostringstream line;
    line << what << " on thread " << std::this_thread::get_id();
    // Notified under the lock: once the section sees the last line it returns and the journal goes.
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back(line.str());
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  // Job 1 waits here, so that everything the main thread hands over is queued before job 1 queues its follower.
  void handedOver() {
    std::lock_guard<std::mutex> guard(mutex);
    allHandedOver = true;
    changed.notify_all();
  }
  bool waitForHandOver() {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return allHandedOver; });
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return lines.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
  bool allHandedOver = false;
};

class Job : public NQIThreadWorker {
public:
  Job(Journal& j, std::string n, bool queueAnother = false) : journal(j), name(std::move(n)), another(queueAnother) {}
  ~Job() override { journal.note(name + " destroyed"); }
  void start() override {
    if (another) {
      journal.waitForHandOver();
    }
    journal.note(name + " ran");
    if (another) {
      executeTaskLater(std::make_unique<Job>(journal, "a job queued by " + name));
    }
  }
  void stop() override {}

private:
  Journal& journal;
  std::string name;
  bool another;
};

class Cleanup : public INQDeleteOperation {
public:
  Cleanup(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
  ~Cleanup() override { journal.note(name + " destroyed"); }
  void execute() override { journal.note(name + " executed"); }

private:
  Journal& journal;
  std::string name;
};

int queueSection(tour::Context& t) {
  Journal journal;
  std::ostringstream caller;
  caller << std::this_thread::get_id();
  t.line("handing over from the main thread, " + caller.str() + ":");
  executeTaskLater(std::make_unique<Job>(journal, "job 1", true));
  NQMemory::delayedDelete(std::make_unique<Cleanup>(journal, "delete operation 1"));
  executeTaskLater(std::make_unique<Job>(journal, "job 2"));
  NQMemory::delayedDelete(std::make_unique<Cleanup>(journal, "delete operation 2"));
  journal.handedOver();
  t.line("all handed over; the main thread goes on at once");
  const std::size_t expected = 10;
  if (!journal.waitFor(expected)) {
    t.bad("the queue did not run everything within 30 s");
    return 1;
  }
  std::lock_guard<std::mutex> guard(journal.mutex);
  for (const auto& line : journal.lines) {
    t.line("  " + line);
  }
  bool oneQueueThread = true;
  for (const auto& id : journal.threads) {
    oneQueueThread = oneQueueThread && id == journal.threads.front() && id != std::this_thread::get_id();
  }
  const std::vector<std::string> order = {"job 1 ran",
                                          "job 1 destroyed",
                                          "delete operation 1 executed",
                                          "delete operation 1 destroyed",
                                          "job 2 ran",
                                          "job 2 destroyed",
                                          "delete operation 2 executed",
                                          "delete operation 2 destroyed",
                                          "a job queued by job 1 ran",
                                          "a job queued by job 1 destroyed"};
  bool inOrder = journal.lines.size() == order.size();
  for (std::size_t i = 0; inOrder && i < order.size(); ++i) {
    inOrder = journal.lines[i].rfind(order[i] + " on thread", 0) == 0;
  }
  int failures = 0;
  if (oneQueueThread && inOrder) {
    t.good("in hand-over order, one at a time, each destroyed right after it ran, all on the one queue thread");
  } else {
    t.bad("unexpected order or thread");
    ++failures;
  }

  // A queue of the program's own, with a named thread: the name shows in the system's view of the thread.
  std::string seenName;
  int imported = 0;
  {
    NQSerialQueue importer("tour importer");
    importer.executeLater([&seenName] { seenName = systemThreadName(); });
    for (int i = 0; i < 3; ++i) {
      importer.executeLater([&imported] { ++imported; });
    }
    if (!importer.waitForIdle(std::chrono::seconds(30))) {
      t.bad("the serial queue did not drain within 30 s");
      ++failures;
    }
  } // the destructor would have run anything still queued, then joined the thread
  if (seenName == "tour importer" && imported == 3) {
    t.good("a serial queue of our own ran 3 jobs on its thread \"" + seenName + "\"");
  } else {
    t.bad("serial queue: thread \"" + seenName + "\", " + std::to_string(imported) + " jobs");
    ++failures;
  }
  return failures;
}

} // namespace

TARNNQ_TOUR_SECTION(30, "Background queue and delayed deletion", queueSection)
