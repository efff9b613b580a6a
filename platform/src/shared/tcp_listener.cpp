#include "platform/tcp_listener.h"

#include "platform/os_error.h"
#include "shared/address_sharing.h"

namespace platform {

namespace {

// Asio reports socket calls in a category of its own; the text wanted is the
// system's, with its code.
std::error_code as_system_error(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return std::error_code(ec.value(), std::system_category());
  return ec;
}

}  // namespace

common::Status listen_exclusive(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) detail::forbid_address_sharing(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    return common::make_error(os_error_text(as_system_error(ec)));
  }
  return common::ok_status();
}

}  // namespace platform
