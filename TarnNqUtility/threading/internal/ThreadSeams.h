#pragma once

// Testing seam of NQThread: tells a test that a join has begun to wait, so that what comes while it waits (the
// object's destruction, say) surely finds it waiting. Internal: not installed, not exported (tests reach it
// through the library's internal copy).

#include <functional>

namespace Tarnwick::Vistrelle::Foundation::detail {

// `seam` is called by every join that is about to wait for a run's end, on the joining thread, once the join no
// longer touches the thread object (only the run's end record, which it shares). Set it only while no join runs;
// an empty function removes it.
void setThreadJoinSeamForTesting(std::function<void()> seam);

} // namespace Tarnwick::Vistrelle::Foundation::detail
