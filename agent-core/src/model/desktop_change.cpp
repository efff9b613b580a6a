#include <algorithm>

#include "agent-core/cu_op.h"

namespace agent_core {
namespace {

// Only this exact verb reads without acting; any other spelling acts.
bool only_reads(std::string_view verb) { return verb == "read_state"; }

}  // namespace

bool op_changes_desktop(const CuOp& op) {
  if (const auto* act = std::get_if<CuAct>(&op)) return !only_reads(act->verb);
  if (const auto* batch = std::get_if<CuBatch>(&op)) {
    return std::any_of(batch->acts.begin(), batch->acts.end(),
                       [](const CuBatchAct& a) { return !only_reads(a.verb); });
  }
  return std::holds_alternative<CuLaunch>(op);
}

}  // namespace agent_core
