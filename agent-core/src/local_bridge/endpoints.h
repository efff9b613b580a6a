// The unsigned endpoints the router serves itself, past its token check
// (pairing has a check of its own).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_request.h"
#include "agent-core/bridge_router.h"
#include "common/json.h"

namespace agent_core {

inline BridgeAnswer answer(std::uint16_t status, common::json::Object body) {
  return {status, common::json::Value(std::move(body))};
}

asio::awaitable<common::json::Object> context_endpoint(const common::json::Value& body, const BridgeHost& host);
asio::awaitable<common::json::Object> run_op_endpoint(const common::json::Value& body, const BridgeHost& host);
// Pairing, given the body's token (bridge_body_token). The origin is checked
// first, so an untrusted caller's body need not be read at all.
bool pairing_origin_trusted(const BridgeRequest& request, const BridgeHost& host);
BridgeAnswer pair_extension(const BridgeRequest& request, const std::optional<std::string>& offered,
                            const BridgeHost& host);

}  // namespace agent_core
