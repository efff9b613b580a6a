// The bridge's one request handler: picks the endpoint from the method and
// path, reads the JSON body, checks the access token and builds the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_request.h"
#include "agent-core/cu_result.h"
#include "common/json.h"

namespace agent_core {

struct BridgeAnswer {
  std::uint16_t status = 200;
  common::json::Value body;  // not sent for 204
  // Made for the token holder (who alone can have work done): its writing
  // keeps the connection's place however slowly it is read.
  bool work = false;
};

// The pinned browser extension's identifier: the setting's value when it is
// 32 letters from a to p, the built-in one when the setting is absent, and
// nothing for any other value (pairing is then refused).
inline constexpr std::string_view kPinnedExtensionVar = "KX_PINNED_EXTENSION_ID";
inline constexpr std::string_view kDefaultPinnedExtensionId = "hbkapmfoelgcjdniopbhekfamcgdlnjo";
std::optional<std::string> pinned_extension_id();

asio::awaitable<BridgeAnswer> route_bridge_request(const BridgeRequest& request, const BridgeHost& host);

// The JSON form of a result as /installer-cu answers it.
common::json::Object cu_result_json(const CuResult& result);

// The body as the router reads it: empty gives {}, anything unreadable {}.
common::json::Value read_bridge_body(std::string_view body);

// The string value of the "token" member that read_bridge_body(body) gives,
// found without building the body's tree: a walk over the text that holds
// only the nesting and the token, so bytes that never show the token cost no
// more memory than they take.
std::optional<std::string> bridge_body_token(std::string_view body);

}  // namespace agent_core
