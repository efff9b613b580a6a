// A literal socket address, read by one strict rule wherever the bridge's
// bind text is read: the broker's check of its environment and the listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace agent_core {

// Dotted-quad IPv4 or bracketed IPv6, ':' and a decimal port. Host names are
// not addresses.
struct SocketAddress {
  bool is_v6 = false;
  std::uint8_t bytes[16] = {};  // IPv4 uses the first four
  std::uint16_t port = 0;
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace agent_core
