// The bridge's loopback listener: one request and one answer per connection,
// as many connections at a time as its places (local_bridge/connection_table.h),
// until the broker's stop flag is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_stop.h"
#include "common/json.h"
#include "common/result.h"
#include "common/shared_names.h"

namespace agent_core {

using common::kLocalBridgeBindVar;
inline constexpr std::string_view kBridgeLogTarget = "agent_core::local_bridge";

// Binds the address in KX_LOCAL_BRIDGE_BIND and serves until `stop` is seen
// set (within common::places::kStopPoll, 250 ms). A failed bind is logged and returned as the error, so
// the host can treat it as the failure it is; otherwise the result is ok.
asio::awaitable<common::Status> serve_local_bridge(StopFlag stop, std::shared_ptr<const BridgeHost> host);

// The bind text as the bridge reads it (agent-core/socket_address.h).
common::Result<asio::ip::tcp::endpoint> parse_bridge_bind(std::string_view text);

// The answer's body (compact JSON; empty for 204) and its head lines, which
// carry the body's length.
std::string bridge_response_body(std::uint16_t status, const common::json::Value& body);
std::string bridge_response_head(std::uint16_t status, std::size_t body_length);
// The whole answer as written: head, then body.
std::string bridge_response_text(std::uint16_t status, const common::json::Value& body);
std::string_view bridge_reason_phrase(std::uint16_t status);

}  // namespace agent_core
