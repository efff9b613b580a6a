// Cloud-signed session grants and jobs: the key they are checked with, the
// grants and op_ids the bridge remembers, and the two endpoints' answers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/cu_job.h"
#include "common/ed25519.h"
#include "common/json.h"
#include "common/result.h"

namespace agent_core {

inline constexpr std::string_view kCloudKeyVar = "KX_AGENT_CLOUD_PUBKEY_HEX";
inline constexpr std::string_view kCloudKeyFallbackVar = "AGENT_CLOUD_PUBKEY_HEX";
inline constexpr std::string_view kLocalValuePlaceholder = "__KX_LOCAL_VALUE__";
inline constexpr std::size_t kMaxUsedOpIds = 1024;
inline constexpr std::size_t kMaxLocalValueChars = 2000;

struct ActiveGrant {
  std::int64_t expires_unix = 0;
  RiskLevel max_risk = RiskLevel::Safe;
};

// Grants by session id and the op_ids of accepted jobs (the set and the
// queue hold the same op_ids, at most kMaxUsedOpIds, oldest first in the
// queue).
struct BridgeState {
  std::map<std::string, ActiveGrant, std::less<>> grants;
  std::set<std::string, std::less<>> used_op_ids;
  std::deque<std::string> used_op_order;
};

// The process-wide state and its lock.
struct LockedBridgeState {
  std::mutex mutex;
  BridgeState state;
};
LockedBridgeState& bridge_state();

// Removes every grant with expires_unix <= now. The caller holds the lock.
void prune_bridge_state(BridgeState& state, std::int64_t now);

// The verifying key from the environment, read anew on every call.
common::Result<common::ed25519::PublicKey> load_cloud_public_key();

bool verify_b64_signature(const common::ed25519::PublicKey& key, std::string_view message,
                          std::string_view signature_b64);

common::json::Object gateway_body(std::string_view error_code, std::string_view error);

// POST /session-grant and POST /run-job past the token check; always 200.
common::json::Object accept_session_grant(const common::json::Value& body);
asio::awaitable<common::json::Object> run_signed_job(const common::json::Value& body, const BridgeHost& host);

}  // namespace agent_core
