// Listeners that share their port with nobody: alone, or as a group of
// acceptors that the system spreads one port's connections over.
#include "platform/tcp_listener.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <asio/io_context.hpp>

#include "platform/loopback_port.h"
#include "processor_affinity.h"

namespace platform {
namespace {

using asio::ip::tcp;

const tcp::endpoint kAnyPort(asio::ip::address_v4::loopback(), 0);

// Windows gives one port one listening socket; POSIX one per executor.
#ifdef _WIN32
constexpr std::size_t kGroupOf4 = 1;
#else
constexpr std::size_t kGroupOf4 = 4;
#endif

std::vector<asio::any_io_executor> executors(asio::io_context& io, std::size_t n) {
  return std::vector<asio::any_io_executor>(n, asio::any_io_executor(io.get_executor()));
}

TEST(TcpListenerGroup, EveryAcceptorListensOnTheOnePort) {
  auto fixed = free_loopback_port();
  ASSERT_TRUE(fixed.ok()) << fixed.error().text;
  for (const std::uint16_t asked : {std::uint16_t{0}, *fixed}) {
    asio::io_context io;
    auto group = listen_exclusive_group(executors(io, 4), tcp::endpoint(asio::ip::address_v4::loopback(), asked));
    ASSERT_TRUE(group.ok()) << asked << ": " << group.error().text;
    ASSERT_EQ(group->size(), kGroupOf4);
    const std::uint16_t port = group->front().local_endpoint().port();
    if (asked != 0) {
      EXPECT_EQ(port, asked);
    }
    EXPECT_NE(port, 0);
    for (const auto& acceptor : *group) EXPECT_EQ(acceptor.local_endpoint().port(), port) << asked;
  }
}

// Connects to `target` from a thread bound to processor `cpu`.
void connect_from(int cpu, const tcp::endpoint& target) {
  kx_test::on_processor(cpu, [&] {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(target);
  });
}

TEST(TcpListenerGroup, ConnectionsGoToTheAcceptorOfTheProcessorThatTookThemIn) {
  asio::io_context io;
  auto group = listen_exclusive_group(executors(io, 4), kAnyPort);
  ASSERT_TRUE(group.ok()) << group.error().text;
  const tcp::endpoint target = group->front().local_endpoint();
  std::vector<int> accepted(group->size());
  std::function<void(std::size_t)> accept_next = [&](std::size_t i) {
    (*group)[i].async_accept([&, i](std::error_code ec, tcp::socket) {
      if (ec) return;
      ++accepted[i];
      accept_next(i);
    });
  };
  for (std::size_t i = 0; i < group->size(); ++i) accept_next(i);
  // A caller on one processor keeps reaching one acceptor; callers on every
  // processor reach them all.
  for (const int cpu : kx_test::allowed_processors()) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<int> before = accepted;
      connect_from(cpu, target);
      io.run_one();  // that connection's accept
      const std::size_t expected = static_cast<std::size_t>(cpu) % group->size();
      EXPECT_EQ(accepted[expected], before[expected] + 1) << "processor " << cpu << ", round " << round;
    }
  }
}

TEST(TcpListenerGroup, NoSocketOutsideTheGroupBindsItsPort) {
  asio::io_context io;
  auto group = listen_exclusive_group(executors(io, 4), kAnyPort);
  ASSERT_TRUE(group.ok()) << group.error().text;
  const tcp::endpoint taken = group->front().local_endpoint();
  for (const bool reuse_address : {false, true}) {
    tcp::acceptor other(io);
    other.open(taken.protocol());
    other.set_option(tcp::acceptor::reuse_address(reuse_address));
    std::error_code ec;
    other.bind(taken, ec);
#ifdef _WIN32
    // Windows refuses a socket that asks to reuse an exclusive address.
    if (reuse_address && ec == asio::error::access_denied) continue;
#endif
    EXPECT_EQ(ec, asio::error::address_in_use) << "address reuse " << reuse_address;
  }
}

TEST(TcpListenerGroup, APortTakenFailsWithTheSystemsTextAsAloneDoes) {
  asio::io_context io;
  tcp::acceptor holder(io, kAnyPort);
  const tcp::endpoint taken = holder.local_endpoint();
  tcp::acceptor alone(io);
  const common::Status single = listen_exclusive(alone, taken);
  ASSERT_FALSE(single.ok());
  for (const std::size_t n : {std::size_t{1}, std::size_t{4}}) {
    auto group = listen_exclusive_group(executors(io, n), taken);
    ASSERT_FALSE(group.ok()) << n;
    EXPECT_EQ(group.error().text, single.error().text) << n;
  }
  EXPECT_FALSE(listen_exclusive_group({}, kAnyPort).ok());
}

}  // namespace
}  // namespace platform
