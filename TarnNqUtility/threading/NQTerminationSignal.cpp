#include <TarnNqUtility/threading/NQTerminationSignal.h>

#include <TarnNqUtility/internal/ConstantInit.h>
#include <TarnNqUtility/internal/PlainMutex.h>
#include <TarnNqUtility/platform/Termination.h>

#include <system_error>

namespace Tarnwick::Vistrelle::Foundation {

namespace {
// How many objects claim the handlers; guarded by `claims`. Constant-initialised: an object may be made while
// other libraries' statics are still being built.
TARNNQ_CONSTANT_INIT_PLAIN_MUTEX detail::PlainMutex claims;
TARNNQ_CONSTANT_INIT int claimants TARNNQ_GUARDED_BY(claims) = 0;
} // namespace

NQTerminationSignal::NQTerminationSignal() {
  detail::PlainLock guard(claims);
  if (claimants == 0 && !detail::installTerminationHandlers()) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                            "NQTerminationSignal: the system refused the termination handlers");
  }
  ++claimants;
}

NQTerminationSignal::~NQTerminationSignal() {
  detail::PlainLock guard(claims);
  if (--claimants == 0) {
    detail::restoreTerminationHandlers();
  }
}

void NQTerminationSignal::wait() const { (void)detail::waitForTermination(waitForever()); }

bool NQTerminationSignal::waitForNanoseconds(std::chrono::nanoseconds timeout) const {
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return detail::terminationRequested();
  }
  return detail::waitForTermination(timeout);
}

bool NQTerminationSignal::requested() const noexcept { return detail::terminationRequested(); }

void NQTerminationSignal::request() noexcept { detail::requestTermination(); }

} // namespace Tarnwick::Vistrelle::Foundation
