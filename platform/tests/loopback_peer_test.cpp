// The account of a loopback peer, as a server sharing its places among
// accounts asks for it: real connections made by this process and by a child
// that has become another local account.
#include "platform/loopback_peer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "account_crowd.h"

namespace platform {
namespace {

using asio::ip::tcp;
using common::places::Account;
using common::places::kOneAccount;

// Connects to `to` and keeps the connection until the server closes it;
// plain system calls, as the child of AccountRun makes them.
std::string connect_and_hold(const tcp::endpoint& to) {
  const int fd = ::socket(to.protocol().family(), SOCK_STREAM, 0);
  if (fd < 0) return "no socket";
  if (::connect(fd, to.data(), static_cast<socklen_t>(to.size())) != 0) return "no connection";
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
  return "held";
}

// The account the system names for a peer that connected to `listener`, from
// this process or, with `second`, from a child that is the second account.
Account account_of_peer(tcp::acceptor& listener, bool second) {
  const tcp::endpoint to = listener.local_endpoint();
  std::optional<kx_test::AccountRun> child;
  std::optional<tcp::socket> own;
  if (second) {
    child.emplace([to] { return connect_and_hold(to); });
  } else {
    own.emplace(listener.get_executor());
    own->connect(to);
  }
  tcp::socket accepted(listener.get_executor());
  listener.accept(accepted);
  const Account account = loopback_peer_account(accepted.remote_endpoint(), accepted.local_endpoint());
  accepted.close();
  if (child) {
    EXPECT_EQ(child->result(), std::optional<std::string>("ran: held"));
  }
  return account;
}

TEST(LoopbackPeer, EachLocalAccountHasAKeyOfItsOwnOnEitherLoopback) {
  for (const auto& loopback : {asio::ip::address(asio::ip::address_v4::loopback()),
                               asio::ip::address(asio::ip::address_v6::loopback())}) {
    SCOPED_TRACE(loopback.to_string());
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(loopback, 0));
    const Account own_first = account_of_peer(listener, false);
    const Account own_again = account_of_peer(listener, false);
    const Account second_first = account_of_peer(listener, true);
    const Account second_again = account_of_peer(listener, true);
    EXPECT_NE(own_first, kOneAccount);
    EXPECT_NE(second_first, kOneAccount);
    EXPECT_EQ(own_first, own_again);
    EXPECT_EQ(second_first, second_again);
    EXPECT_NE(own_first, second_first);
  }
}

TEST(LoopbackPeer, APeerTheSystemCannotNameIsTheOneAccount) {
  // A socket never connected names its ends with port 0: there is no peer to
  // ask about.
  asio::io_context io;
  tcp::socket unconnected(io);
  unconnected.open(tcp::v4());
  std::error_code ec;
  EXPECT_EQ(loopback_peer_account(unconnected.remote_endpoint(ec), unconnected.local_endpoint(ec)), kOneAccount);
}

}  // namespace
}  // namespace platform
#endif
