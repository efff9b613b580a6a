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

common::Error listen_failure(const std::error_code& ec) { return common::make_error(os_error_text(as_system_error(ec))); }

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
    return listen_failure(ec);
  }
  return common::ok_status();
}

common::Result<std::vector<asio::ip::tcp::acceptor>> listen_exclusive_group(
    const std::vector<asio::any_io_executor>& executors, const asio::ip::tcp::endpoint& endpoint) {
  std::vector<asio::ip::tcp::acceptor> acceptors;
  const std::size_t size = executors.empty() ? 0 : detail::listener_group_size(executors.size());
  if (size <= 1) {
    if (executors.empty()) return common::make_error("no executor to listen on");
    acceptors.emplace_back(executors.front());
    common::Status listening = listen_exclusive(acceptors.front(), endpoint);
    if (!listening) return std::move(listening).error();
    return acceptors;
  }
  acceptors.reserve(size);
  asio::ip::tcp::endpoint at = endpoint;
  std::error_code ec;
  for (std::size_t i = 0; i < size && !ec; ++i) {
    asio::ip::tcp::acceptor& acceptor = acceptors.emplace_back(executors[i]);
    acceptor.open(at.protocol(), ec);
    if (!ec) detail::join_listener_group(acceptor, ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec && i == 0) at = acceptor.local_endpoint(ec);
  }
  if (ec) {
    for (auto& acceptor : acceptors) {
      std::error_code ignored;
      acceptor.close(ignored);
    }
    return listen_failure(ec);
  }
  detail::steer_listener_group(acceptors.front(), size);
  return acceptors;
}

}  // namespace platform
