/*
 * Checks the worker that wraps a function: start runs it before returning and lets its exceptions
 * out, while stop has no effect on it. Further tests show that copies carry the callable's state
 * as it was when copied, and that destroying the worker through its interface releases the
 * function.
 */
#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQSimpleThreadWorker, StartCallsTheFunctionOnceEachTimeAndStopChangesNothing) {
  int calls = 0;
  NQSimpleThreadWorker worker([&] { ++calls; });
  worker.stop(); // before
  worker.start();
  worker.stop(); // after
  worker.start();
  EXPECT_EQ(calls, 2);
}

TEST(NQSimpleThreadWorker, EmptyFunctionThrowsBadFunctionCallOnEveryStart) {
  // The braces matter: with round brackets this line would declare a function instead of a worker.
  NQSimpleThreadWorker worker{std::function<void()>()};
  EXPECT_THROW(worker.start(), std::bad_function_call);
  EXPECT_THROW(worker.start(), std::bad_function_call);
  worker.stop();
}

TEST(NQSimpleThreadWorker, ExceptionsFromTheFunctionPassThroughUnchanged) {
  NQSimpleThreadWorker worker([] { throw std::out_of_range("mine"); });
  EXPECT_THROW(worker.start(), std::out_of_range);
}

TEST(NQSimpleThreadWorker, CopiesAreIndependentOfTheirSourceAndOfEachOther) {
  int total = 0;
  // total is shared by reference, while own lives in the callable and is duplicated with it, so
  // each amount added shows which copy ran and how often.
  auto counting = [&total, own = 0]() mutable { total += ++own; }; // state inside the callable
  auto source = std::make_unique<NQSimpleThreadWorker>(counting);
  source->start();                    // source's own count: 1
  NQSimpleThreadWorker copy(*source); // copies the callable as it is now (own == 1)
  source.reset();                     // the copy stays runnable
  copy.start();                       // copy's own count: 2
  NQSimpleThreadWorker assigned([] {});
  assigned = copy;  // own == 2 copied
  assigned.start(); // 3
  copy.start();     // 3, not 4: not shared with `assigned`
  EXPECT_EQ(total, 1 + 2 + 3 + 3);
  NQSimpleThreadWorker& alias = assigned;
  assigned = alias; // self-assignment changes nothing
  assigned.start(); // 4
  EXPECT_EQ(total, 13);
}

TEST(NQSimpleThreadWorker, DestructionThroughTheInterfaceDestroysTheFunction) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  std::unique_ptr<NQIThreadWorker> worker = std::make_unique<NQSimpleThreadWorker>([token] {});
  // From here the lambda inside the worker holds the only reference, so watch expires exactly when
  // that function is destroyed.
  token.reset();
  EXPECT_FALSE(watch.expired());
  worker.reset();
  EXPECT_TRUE(watch.expired());
}

} // namespace
