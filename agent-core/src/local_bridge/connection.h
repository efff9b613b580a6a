// One connection of the bridge: read one request under the deadline, route
// it, answer, close.
#pragma once

#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_server.h"
#include "local_bridge/connection_table.h"
#include "local_bridge/body_budget.h"
#include "local_bridge/limits.h"

namespace agent_core {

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
