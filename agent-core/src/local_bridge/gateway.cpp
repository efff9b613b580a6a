#include "agent-core/bridge_envelope.h"
#include "agent-core/bridge_gateway.h"
#include "agent-core/signed_text.h"
#include "agent-core/broker_clock.h"
#include "common/text.h"
#include "platform/env.h"

namespace agent_core {

namespace json = common::json;

LockedBridgeState& bridge_state() {
  static LockedBridgeState state;
  return state;
}

void prune_bridge_state(BridgeState& state, std::int64_t now) {
  std::erase_if(state.grants, [now](const auto& entry) { return now >= entry.second.expires_unix; });
}

common::Result<common::ed25519::PublicKey> load_cloud_public_key() {
  std::optional<std::string> text;
  for (std::string_view name : {kCloudKeyVar, kCloudKeyFallbackVar}) {
    bool valid = true;
    auto value = platform::get_env(name, &valid);
    if (value && valid) {
      text = std::move(value);
      break;
    }
  }
  if (!text) return common::make_error("a pinned cloud public key is required for signed computer-use gateway jobs");
  return common::ed25519::parse_public_key_hex(common::trim(*text));
}

bool verify_b64_signature(const common::ed25519::PublicKey& key, std::string_view message,
                          std::string_view signature_b64) {
  return common::ed25519::verify_base64(key, message, signature_b64);
}

json::Object gateway_body(std::string_view error_code, std::string_view error) {
  json::Object body{
      {"ok", false},
      {"available", true},
      {"gatewayCompatible", true},
      {"errorCode", error_code},
      {"error", error},
      {"signatureVerified", false},
      {"sessionAuthorized", false},
      {"permissionDiagnostics", permission_diagnostics()},
      {"privacy", privacy_block()},
  };
  add_bridge_constants(body);
  return body;
}

json::Object accept_session_grant(const json::Value& body) {
  const json::Value* given = body.find("grant");
  auto grant = read_session_grant(given ? *given : body);
  if (!grant) return gateway_body("invalid_session_grant", grant.error().text);
  // The signed text joins fields with an unescaped "|", so a session id that
  // holds one could stand for another split of the same text.
  if (auto separators = check_grant_separators(*grant); !separators) {
    return gateway_body("invalid_session_grant", separators.error().text);
  }
  auto key = load_cloud_public_key();
  if (!key) return gateway_body("gateway_key_unavailable", key.error().text);
  if (!verify_b64_signature(*key, grant_signing_text(*grant), grant->sig)) {
    return gateway_body("session_grant_not_authorized", "signed session grant signature did not verify");
  }
  if (grant->expires_unix <= agent_core::broker_unix_now()) {
    return gateway_body("session_grant_not_authorized", "signed session grant is expired");
  }
  {
    auto& shared = bridge_state();
    std::lock_guard lock(shared.mutex);
    prune_bridge_state(shared.state, agent_core::broker_unix_now());
    shared.state.grants.insert_or_assign(grant->session_id, ActiveGrant{grant->expires_unix, grant->max_risk});
  }
  json::Object answer{
      {"ok", true},
      {"available", true},
      {"gatewayCompatible", true},
      {"signatureVerified", true},
      {"sessionAuthorized", true},
      {"session", json::Object{{"sessionId", grant->session_id},
                               {"expiresUnix", json::Value(grant->expires_unix)},
                               {"maxRisk", risk_name(grant->max_risk)}}},
      {"permissionDiagnostics", permission_diagnostics()},
      {"privacy", privacy_block()},
  };
  add_bridge_constants(answer);
  return answer;
}

}  // namespace agent_core
