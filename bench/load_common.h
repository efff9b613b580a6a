// What the load program's phases share: an exchange given up after a while,
// the time since a moment, a goal printed as met or not.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "pipe_client.h"
#include "platform/pipe.h"

namespace kx_bench {

inline double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline void print_goal(const char* what, bool met) {
  std::printf("  goal: %-72s %s\n", what, met ? "met" : "NOT met");
}

// One exchange, given up after `limit`: the answer, if it came in time.
inline std::optional<std::string> timed_exchange(const std::filesystem::path& socket, const std::string& body,
                                                 std::chrono::milliseconds limit) {
  asio::io_context io;
  auto stream = platform::connect_pipe(io.get_executor(), socket.string());
  if (!stream) return std::nullopt;
  const std::string out = kx_test::frame(body);
  std::array<unsigned char, 4> head{};
  std::string reply;
  bool whole = false;
  asio::steady_timer timer(io, limit);
  timer.async_wait([&](std::error_code ec) {
    if (!ec) stream->close();
  });
  asio::async_write(*stream, asio::buffer(out), [&](std::error_code ec, std::size_t) {
    if (ec) return;
    asio::async_read(*stream, asio::buffer(head), [&](std::error_code ec2, std::size_t) {
      if (ec2) return;
      reply.resize(head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::size_t>(head[3]) << 24);
      asio::async_read(*stream, asio::buffer(reply), [&](std::error_code ec3, std::size_t) {
        whole = !ec3;
        timer.cancel();
      });
    });
  });
  io.run();
  if (!whole) return std::nullopt;
  return reply;
}

}  // namespace kx_bench
