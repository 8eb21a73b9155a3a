#pragma once

// Carries a callable through a background queue. Internal: not installed.

#include <TarnNqUtility/threading/NQIThreadWorker.h>

#include <functional>
#include <utility>

namespace Tarnwick::Vistrelle::Foundation::detail {

class FunctionWorker : public NQIThreadWorker {
public:
  explicit FunctionWorker(std::function<void()> f) : job(std::move(f)) {}
  void start() override { job(); }
  void stop() override {}

private:
  std::function<void()> job;
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
