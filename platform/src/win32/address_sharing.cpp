#include <winsock2.h>

#include "shared/address_sharing.h"

namespace platform::detail {

// Without it a process may bind the same port with SO_REUSEADDR and take over
// connections meant for this listener.
void forbid_address_sharing(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  BOOL on = TRUE;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    ec = std::error_code(WSAGetLastError(), std::system_category());
  }
}

// Windows has no way to spread one port's connections over several
// listening sockets, and a socket is tied to a single completion port: one
// listener, whose thread hands connections on.
std::size_t listener_group_size(std::size_t) { return 1; }

void join_listener_group(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  forbid_address_sharing(acceptor, ec);
}

void steer_listener_group(asio::ip::tcp::acceptor&, std::size_t) {}

}  // namespace platform::detail
