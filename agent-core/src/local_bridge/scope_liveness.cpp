#include "agent-core/bridge_handoff.h"
#include "platform/job.h"

namespace agent_core {

bool installer_scope_active() {
  // Processes the installer starts join its job, so the scope lives while any
  // of them does, even after the root process has ended.
  auto live = platform::job_active_process_count(platform::installer_job());
  return live.ok() && *live != 0;
}

}  // namespace agent_core
