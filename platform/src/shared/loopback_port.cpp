#include "platform/loopback_port.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/os_error.h"

namespace platform {

common::Result<std::uint16_t> free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  std::error_code ec;
  const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  acceptor.open(any_port.protocol(), ec);
  if (!ec) acceptor.bind(any_port, ec);
  if (!ec) acceptor.listen(128, ec);
  std::uint16_t port = 0;
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) return common::make_error(os_error_text(ec));
  acceptor.close(ec);  // the port only had to be learnt; a failed close changes nothing
  return port;
}

}  // namespace platform
