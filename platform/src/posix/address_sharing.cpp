#include <sys/socket.h>

#include <cerrno>

#include "shared/address_sharing.h"

namespace platform::detail {

void forbid_address_sharing(asio::ip::tcp::acceptor&, std::error_code&) {}

std::size_t listener_group_size(std::size_t executors) { return executors; }

// The kernel checks that every socket of the group has this option and the
// same effective user, so the port stays closed to other users.
void join_listener_group(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  int on = 1;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    ec = std::error_code(errno, std::system_category());
  }
}

}  // namespace platform::detail
