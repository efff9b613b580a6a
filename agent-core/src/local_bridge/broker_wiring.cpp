#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_router.h"
#include "agent-core/bridge_runtime.h"
#include "agent-core/cu_execute.h"

namespace agent_core {

BridgeHost broker_bridge_host(BridgeRuntime& runtime) {
  BridgeHost host;
  host.blocking = runtime.blocking();
  host.parsing = runtime.parsing();
  host.connection_executors = runtime.io_executors();
  host.open_connections = runtime.open_tasks();
  host.execute = [](const std::string& op_id, const CuOp& op, const std::optional<std::string>& elev_sig) {
    return execute_cu_op(op_id, op, elev_sig);
  };
  host.scope_active = installer_scope_active;
  host.extension_id = pinned_extension_id().value_or(std::string());
  return host;
}

}  // namespace agent_core
