#include "agent-core/bridge_router.h"

namespace agent_core {

namespace json = common::json;

namespace {

std::string_view status_name(CuStatus status) {
  switch (status) {
    case CuStatus::Ok: return "ok";
    case CuStatus::Failed: return "failed";
    case CuStatus::Rejected: return "rejected";
    case CuStatus::RequiresApproval: return "requires_approval";
  }
  return "failed";
}

}  // namespace

json::Object cu_result_json(const CuResult& result) {
  json::Object body{
      {"op_id", result.op_id},
      {"status", status_name(result.status)},
      {"wire", result.wire},
      {"output", result.output},
      {"screenshot_b64", result.screenshot_b64 ? json::Value(*result.screenshot_b64) : json::Value()},
  };
  if (result.change) {
    const CuChange& c = *result.change;
    body.insert_or_assign("change", json::Object{
                                        {"target_kind", c.target_kind},
                                        {"target", c.target},
                                        {"action", c.action},
                                        {"before_state", c.before_state},
                                        {"after_state", c.after_state},
                                        {"rollback_status", c.rollback_status},
                                        {"elevated", c.elevated},
                                    });
  }
  return body;
}

}  // namespace agent_core
