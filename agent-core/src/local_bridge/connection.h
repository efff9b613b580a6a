// One connection of the bridge: read one request under the deadline, route
// it, answer, close.
#pragma once

#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_server.h"
#include "local_bridge/admission.h"
#include "local_bridge/body_budget.h"

namespace agent_core {

// What a connection's reading buffer may hold on its own: an ordinary head,
// read in two parts.
inline constexpr std::size_t kBridgeOwnBuffer = 4096;
// The room beyond that for the buffers of requests still arriving, shared
// as body room is: whatever the places, a crowd's buffers take no more. A
// connection takes at once the most its buffer may hold until its body's
// room is reserved (a head's cap, which its body's allowance then uses too),
// so a buffer never waits half grown. Heads and bodies within their
// allowance have room of their own, so a crowd of either never holds up the
// other.
inline constexpr std::size_t kBridgeHeadRoom = 24u << 20;
inline constexpr std::size_t kBridgeAllowanceRoom = 8u << 20;
inline constexpr std::size_t kBridgeBufferBudget = kBridgeHeadRoom + kBridgeAllowanceRoom;

// What the listener's connections share.
struct BridgeShared {
  BridgeShared(std::size_t places, std::shared_ptr<OpenTasks> open)
      : table(std::make_shared<ConnectionTable>(places, std::move(open))) {}
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(kBridgeBodyBudget);
  std::shared_ptr<BodyBudget> heads = std::make_shared<BodyBudget>(kBridgeHeadRoom);
  std::shared_ptr<BodyBudget> allowances = std::make_shared<BodyBudget>(kBridgeAllowanceRoom);
};

asio::awaitable<void> handle_bridge_connection(std::shared_ptr<asio::ip::tcp::socket> socket, ConnectionPlace place,
                                               std::shared_ptr<const BridgeShared> shared,
                                               std::shared_ptr<const BridgeHost> host);

}  // namespace agent_core
