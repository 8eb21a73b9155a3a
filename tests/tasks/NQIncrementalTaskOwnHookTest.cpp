// Calls a task's hooks must not make on their own task: each is refused with std::logic_error naming the call,
// instead of waiting for the hook itself, and the task goes on as if the call had not been made.
#include <TarnNqUtility/tasks/NQIncrementalTask.h>
#include <TarnNqUtility/threading/NQThread.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

// A task of three increments whose hook (doWork or cancelWork) makes `call` on the task itself once.
class SelfCallingTask : public NQIncrementalTask {
public:
  enum class Hook { DoWork, CancelWork };
  SelfCallingTask(Hook where, std::function<void(NQIncrementalTask&)> what) : hook(where), call(std::move(what)) {}

  void doWork() override {
    ++done;
    if (hook == Hook::DoWork) {
      attempt();
    }
  }
  int computeProgress() override { return done * 100 / 3; }

  std::string refusal;
  int attempts = 0;

protected:
  void cancelWork() override {
    if (hook == Hook::CancelWork) {
      attempt();
    }
  }

private:
  void attempt() {
    if (attempts++ != 0) {
      return;
    }
    try {
      call(*this);
      refusal = "(returned)";
    } catch (const std::logic_error& e) {
      refusal = e.what();
    }
  }

  Hook hook;
  std::function<void(NQIncrementalTask&)> call;
  int done = 0;
};

struct OwnCall {
  const char* name;
  std::function<void(NQIncrementalTask&)> call;
};

void PrintTo(const OwnCall& c, std::ostream* os) { *os << c.name; }

class NQIncrementalTaskOwnHook : public ::testing::TestWithParam<OwnCall> {};

TEST_P(NQIncrementalTaskOwnHook, FromDoWorkIsALogicErrorAndTheTaskRunsOnOnItsThread) {
  SelfCallingTask task(SelfCallingTask::Hook::DoWork, GetParam().call);
  NQIncrementalTaskThreadWorker worker(task);
  NQThread thread(&worker);
  thread.start();
  thread.join();
  EXPECT_NE(task.refusal.find(GetParam().name), std::string::npos) << task.refusal;
  EXPECT_EQ(task.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_EQ(task.getProgress(), 100);
}

TEST_P(NQIncrementalTaskOwnHook, FromCancelWorkIsALogicErrorAndTheCancelStillTakesEffect) {
  SelfCallingTask task(SelfCallingTask::Hook::CancelWork, GetParam().call);
  task.cancel();
  EXPECT_NE(task.refusal.find(GetParam().name), std::string::npos) << task.refusal;
  EXPECT_EQ(task.getStatus(), NQIncrementalTask::Status::Cancelled);
  task.cancel(); // and the task's lock is free for later callers
}

INSTANTIATE_TEST_SUITE_P(
    EachLockingCall, NQIncrementalTaskOwnHook,
    ::testing::Values(OwnCall{"getStatus", [](NQIncrementalTask& t) { (void)t.getStatus(); }},
                      OwnCall{"getProgress", [](NQIncrementalTask& t) { (void)t.getProgress(); }},
                      OwnCall{"cancel", [](NQIncrementalTask& t) { t.cancel(); }},
                      OwnCall{"runIncrement", [](NQIncrementalTask& t) { (void)t.runIncrement(); }},
                      OwnCall{"runToCompletion", [](NQIncrementalTask& t) { t.runToCompletion(); }}),
    [](const ::testing::TestParamInfo<OwnCall>& info) { return std::string(info.param.name); });

// A hook may drive another task; the refusal is about its own task only, also when that task's hook runs inside
// another task's hook.
TEST(NQIncrementalTaskOwnHook, AHookMayDriveAnotherTaskButNotTheOneWhoseHookItRunsIn) {
  SelfCallingTask inner(SelfCallingTask::Hook::DoWork, [](NQIncrementalTask&) {});
  NQIncrementalTask* outerTask = nullptr;
  std::string innerRefusal;
  SelfCallingTask outer(SelfCallingTask::Hook::DoWork, [&](NQIncrementalTask&) {
    SelfCallingTask nested(SelfCallingTask::Hook::DoWork, [&](NQIncrementalTask&) {
      try {
        (void)outerTask->getStatus(); // the outer task's hook is still running below this one
      } catch (const std::logic_error& e) {
        innerRefusal = e.what();
      }
    });
    nested.runToCompletion();
    inner.runToCompletion();
  });
  outerTask = &outer;
  outer.runToCompletion();
  EXPECT_EQ(inner.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_EQ(outer.getStatus(), NQIncrementalTask::Status::Completed);
  EXPECT_NE(innerRefusal.find("getStatus"), std::string::npos) << innerRefusal;
  EXPECT_EQ(outer.refusal, "(returned)");
}

} // namespace
