// The pipe listener and its clients through the real pipe (a named pipe on
// Windows, the Unix-domain socket stand-in elsewhere): many clients one after
// another, each served on its own stream, and a cancelled wait.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/paths.h"

namespace platform {
namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kOpenToAll = "D:P(A;;GA;;;WD)";

std::string fresh_pipe_name() {
  std::random_device rd;
  return R"(\\.\pipe\kx-platform-test-)" + std::to_string(rd()) + std::to_string(rd());
}

// Where a client of another process would reach the pipe.
std::string client_address(const std::string& pipe_name) {
#ifdef _WIN32
  return pipe_name;
#else
  return (machine_dir() / "pipe" / pipe_name.substr(std::string_view(R"(\\.\pipe\)").size())).string();
#endif
}

// Serves `clients` connections: reads 4 bytes and answers them doubled with
// a large tail, so every write needs several rounds through the pipe.
asio::awaitable<void> echo_server(PipeListener& listener, int clients, std::string& failure) {
  for (int i = 0; i < clients; ++i) {
    auto stream = (co_await listener.accept()).stream;
    if (!stream) {
      failure = stream.error().text;
      co_return;
    }
    PipeStream s = std::move(stream).value();
    std::array<char, 4> in{};
    auto [read_ec, n] = co_await asio::async_read(s, asio::buffer(in), kNoThrow);
    if (read_ec) continue;  // a client that went away unread
    std::string reply = std::string(in.data(), in.size()) + std::string(in.data(), in.size()) + std::string(150000, 'z');
    auto [write_ec, w] = co_await asio::async_write(s, asio::buffer(reply), kNoThrow);
    if (write_ec) failure = "write: " + write_ec.message();
    (void)n;
    (void)w;
  }
}

TEST(PipeListener, ServesManyClientsOneAfterAnotherIncludingOnesThatLeaveAtOnce) {
  asio::io_context io;
  const std::string name = fresh_pipe_name();
  auto listener = PipeListener::open(io.get_executor(), io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(listener) << listener.error().text;
  constexpr int kClients = 40;
  std::string failure;
  bool served = false;
  asio::co_spawn(io, echo_server(*listener, kClients, failure), [&](std::exception_ptr) { served = true; });
  std::thread server([&] { io.run(); });

  asio::io_context client_io;
  for (int i = 0; i < kClients; ++i) {
    auto client = connect_pipe(client_io.get_executor(), client_address(name));
    ASSERT_TRUE(client) << "client " << i << ": " << client.error().text;
    if (i % 4 == 3) continue;  // leaves without a word
    const std::string word = "w" + std::to_string(100 + i);
    asio::write(*client, asio::buffer(word));
    std::string got(8 + 150000, '\0');
    std::error_code ec;
    asio::read(*client, asio::buffer(got), ec);
    ASSERT_FALSE(ec) << "client " << i << ": " << ec.message();
    EXPECT_EQ(got.substr(0, 8), word + word) << "client " << i;
  }
  server.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(failure, "");
}

TEST(PipeListener, ACancelledWaitFailsAndTheListenerStillServes) {
  asio::io_context io;
  const std::string name = fresh_pipe_name();
  auto listener = PipeListener::open(io.get_executor(), io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(listener) << listener.error().text;

  asio::cancellation_signal cancel;
  std::optional<common::Result<PipeStream>> first;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first.emplace((co_await listener->accept()).stream); },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.poll();  // the wait has begun
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);

  std::optional<common::Result<PipeStream>> second;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { second.emplace((co_await listener->accept()).stream); }, asio::detached);
  io.restart();
  io.poll();  // the next wait has begun
  asio::io_context client_io;
  auto client = connect_pipe(client_io.get_executor(), client_address(name));
  ASSERT_TRUE(client) << client.error().text;
  io.restart();
  io.run();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second) << second->error().text;
}

TEST(PipeListener, AClientOfAPipeThatNobodyServesIsRefused) {
  asio::io_context io;
  auto client = connect_pipe(io.get_executor(), client_address(fresh_pipe_name()));
  EXPECT_FALSE(client);
}

}  // namespace
}  // namespace platform
