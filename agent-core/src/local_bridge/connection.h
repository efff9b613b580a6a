// One connection of the bridge: read one request under the deadline, route
// it, answer, close.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "agent-core/bridge_handoff.h"

namespace agent_core {

// The listener's connection limit: a count of permits in use.
struct ConnectionPermits {
  std::atomic<std::size_t> in_use{0};
};

// One permit, held for the whole life of a connection task.
class ConnectionPermit {
 public:
  // Takes a permit without waiting; an empty permit when none is free.
  static ConnectionPermit try_take(std::shared_ptr<ConnectionPermits> permits, std::size_t limit);
  ConnectionPermit() = default;
  ConnectionPermit(ConnectionPermit&& other) noexcept = default;
  ConnectionPermit& operator=(ConnectionPermit&&) = delete;
  ~ConnectionPermit();
  explicit operator bool() const { return permits_ != nullptr; }
  // Gives the permit back before the owner ends.
  void release();

 private:
  std::shared_ptr<ConnectionPermits> permits_;
};

asio::awaitable<void> handle_bridge_connection(asio::ip::tcp::socket socket, ConnectionPermit permit,
                                               std::shared_ptr<const BridgeHost> host);

}  // namespace agent_core
