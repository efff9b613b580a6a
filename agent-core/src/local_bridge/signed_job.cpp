#include "agent-core/bridge_envelope.h"
#include "agent-core/bridge_gateway.h"
#include "agent-core/signed_text.h"
#include "agent-core/broker_clock.h"
#include "common/text.h"

namespace agent_core {

namespace json = common::json;

namespace {

json::Object job_refusal(std::string_view error, bool signature_verified) {
  json::Object body = gateway_body("cu_job_not_authorized", error);
  body.insert_or_assign("signatureVerified", signature_verified);
  return body;
}

std::string action_verb(const CuOp& op) {
  switch (cu_op_kind(op)) {
    case CuOpKind::Observe: return "read_state";
    case CuOpKind::Act: return std::get<CuAct>(op).verb;
    default: return std::string(cu_op_tag(cu_op_kind(op)));
  }
}

// Checks the grant and records the op_id under one hold of the lock, so two
// jobs with the same op_id cannot both pass. Gives the refusal text.
std::optional<std::string_view> authorize_and_record(const CuJob& job, RiskLevel required) {
  auto& shared = bridge_state();
  std::lock_guard lock(shared.mutex);
  BridgeState& state = shared.state;
  prune_bridge_state(state, agent_core::broker_unix_now());
  const std::int64_t now = agent_core::broker_unix_now();
  const auto grant = state.grants.find(job.session_id);
  if (grant == state.grants.end() || now >= grant->second.expires_unix || required > grant->second.max_risk) {
    return "no active signed session grant authorizes this operation";
  }
  if (state.used_op_ids.contains(job.op_id)) return "duplicate signed computer-use op_id rejected";
  state.used_op_ids.insert(job.op_id);
  state.used_op_order.push_back(job.op_id);
  if (state.used_op_order.size() > kMaxUsedOpIds) {
    state.used_op_ids.erase(state.used_op_order.front());
    state.used_op_order.pop_front();
  }
  return std::nullopt;
}

// Puts the caller's local text into a signed type placeholder; the signature
// covers the placeholder, never the typed text. Gives the refusal text.
std::optional<std::string_view> apply_local_value(CuJob& job) {
  CuAct* act = std::get_if<CuAct>(&job.op);
  if (act && act->verb == "type" && act->value == kLocalValuePlaceholder) {
    if (!job.local_value) return "signed type action requires a local-only value";
    if (job.local_value->empty()) return "local-only value must be non-empty";
    act->value = std::string(common::take_scalars(*job.local_value, kMaxLocalValueChars));
    return std::nullopt;
  }
  if (job.local_value) return "local-only value is allowed only for a signed type placeholder";
  return std::nullopt;
}

}  // namespace

asio::awaitable<json::Object> run_signed_job(const json::Value& body, const BridgeHost& host) {
  const json::Value* given = body.find("job");
  auto read = read_cu_job(given ? *given : body);
  if (!read) co_return gateway_body("invalid_cu_job", read.error().text);
  CuJob job = std::move(read).value();
  if (auto separators = check_job_separators(job); !separators) {
    co_return gateway_body("invalid_cu_job", separators.error().text);
  }
  auto key = load_cloud_public_key();
  if (!key) co_return gateway_body("gateway_key_unavailable", key.error().text);
  if (!verify_b64_signature(*key, job_signing_text(job.op_id, job.session_id, job.op), job.sig)) {
    co_return job_refusal("signed computer-use job signature did not verify", false);
  }
  const RiskLevel required = op_changes_desktop(job.op) ? RiskLevel::Elevated : RiskLevel::Safe;
  if (auto refusal = authorize_and_record(job, required)) co_return job_refusal(*refusal, true);
  if (auto refusal = apply_local_value(job)) co_return job_refusal(*refusal, true);

  std::string verb = action_verb(job.op);
  std::string op_id = job.op_id;
  const CuResult result = co_await run_cu_op_blocking(host, std::move(job.op), std::move(op_id), std::move(job.elev_sig));
  json::Object context{
      {"acted", result.status == CuStatus::Ok},
      {"actionVerb", std::move(verb)},
      {"observationHash", fnv_label_value(result.wire)},
  };
  json::Object answer = op_result_body(result, json::Value(std::move(context)));
  answer.insert_or_assign("gatewayCompatible", true);
  answer.insert_or_assign("signatureVerified", true);
  answer.insert_or_assign("sessionAuthorized", true);
  answer.insert_or_assign("session", json::Object{{"sessionId", job.session_id}, {"risk", risk_name(required)}});
  co_return answer;
}

}  // namespace agent_core
