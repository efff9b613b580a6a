// Running one computer-use operation end to end.
#pragma once

#include <optional>
#include <string>

#include "agent-core/cu_fatal.h"
#include "agent-core/cu_op.h"
#include "agent-core/cu_result.h"

namespace agent_core {

// Runs `op` on the calling thread (a blocking-pool worker): the installer
// scope's root identity, the operation-set gate (only list_windows, observe,
// act and finish), the input desktop, the process's COM apartment and, for
// acts, the circuit breaker; then the operation and the breaker's update.
// Every refusal and failure is a CuResult with status failed; only the fatal
// failures of cu_fatal.h leave as CuFatalError. `elev_sig` is accepted and
// used by no admitted operation.
CuResult execute_cu_op(std::string op_id, const CuOp& op, const std::optional<std::string>& elev_sig);

}  // namespace agent_core
