#include "agent-core/bridge_envelope.h"
#include "agent-core/bridge_token.h"
#include "common/hex.h"
#include "local_bridge/endpoints.h"

namespace agent_core {

namespace json = common::json;

namespace {

BridgeAnswer paired(bool already) {
  return answer(200, json::Object{{"ok", true}, {"paired", true}, {"alreadyPaired", already}});
}

bool is_pairing_token_form(std::string_view token) {
  if (token.size() != 48) return false;
  for (char c : token) {
    if (!common::is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

bool pairing_origin_trusted(const BridgeRequest& request, const BridgeHost& host) {
  // An empty identifier (a malformed setting) must not make the bare scheme
  // an accepted origin.
  return !host.extension_id.empty() && request.origin && *request.origin == "chrome-extension://" + host.extension_id;
}

BridgeAnswer pair_extension(const BridgeRequest& request, const std::optional<std::string>& offered,
                            const BridgeHost& host) {
  if (!pairing_origin_trusted(request, host)) {
    return answer(401, error_body("pairing refused: untrusted browser origin"));
  }
  if (!offered) return answer(400, error_body("pairing requires a token"));
  if (!is_pairing_token_form(*offered)) {
    return answer(400, error_body("pairing token must be 24 random bytes encoded as hex"));
  }
  if (auto stored = load_pairing_token()) {
    if (constant_time_eq(*offered, *stored)) return paired(true);
    return answer(409, error_body("desktop agent is already paired to this Windows user"));
  }
  if (store_pairing_token(*offered).ok()) return paired(false);
  // Another pairing may have stored the same token in the meantime.
  auto stored = load_pairing_token();
  if (stored && constant_time_eq(*offered, *stored)) return paired(true);
  return answer(409, error_body("desktop agent pairing could not be completed"));
}

}  // namespace agent_core
