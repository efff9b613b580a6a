// The unsigned endpoints the router serves itself, past its token check
// (pairing has a check of its own).
#pragma once

#include <asio/awaitable.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_request.h"
#include "agent-core/bridge_router.h"
#include "common/json.h"

namespace agent_core {

asio::awaitable<common::json::Object> context_endpoint(const common::json::Value& body, const BridgeHost& host);
asio::awaitable<common::json::Object> run_op_endpoint(const common::json::Value& body, const BridgeHost& host);
BridgeAnswer pair_extension(const BridgeRequest& request, const common::json::Value& body, const BridgeHost& host);

}  // namespace agent_core
