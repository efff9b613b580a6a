// Test-only: large kept bodies that stop a little past the allowance, and
// how many of them a bridge keeps waiting for room. The first of them get
// their room and read all they were sent; the rest wait with their last bytes
// unread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge_client.h"
#include "local_bridge/limits.h"

namespace kx_test {

// What such a body leaves unread while it waits for room.
inline constexpr std::size_t kLeftWaitingForRoom = 8192;

inline std::string stalled_large_body() {
  const std::string start = "{\"x\":\"";
  return "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + start +
         std::string(agent_core::kBridgeBodyAllowance + kLeftWaitingForRoom - start.size(), 'a');
}

#ifdef __linux__
// How many connections to the bridge at `port` wait for room, once it has
// read everything else it was sent; 0 before. The count falls again as the
// room is given back and taken by the next.
inline std::size_t waiting_for_room(std::uint16_t port) {
  const auto unread = http::unread_at_bridge(port);
  if (std::any_of(unread.begin(), unread.end(), [](std::size_t n) { return n > kLeftWaitingForRoom; })) return 0;
  return static_cast<std::size_t>(std::count(unread.begin(), unread.end(), kLeftWaitingForRoom));
}
#endif

}  // namespace kx_test
