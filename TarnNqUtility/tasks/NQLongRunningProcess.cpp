#include <TarnNqUtility/tasks/NQLongRunningProcess.h>

namespace Tarnwick::Vistrelle::Foundation {

// Constant-initialised: null from the moment the library is loaded, before any constructor runs.
std::atomic<NQLongRunningProcess*> NQLongRunningProcess::g_currentRunningProcess{nullptr};

NQLongRunningProcess::~NQLongRunningProcess() = default;

NQLongRunningProcess* NQLongRunningProcess::getCurrentRunningProcess() { return g_currentRunningProcess.load(); }

void NQLongRunningProcess::setCurrentRunningProcess(NQLongRunningProcess* process) {
  g_currentRunningProcess.store(process);
}

} // namespace Tarnwick::Vistrelle::Foundation
