// Test-only: a client of the helper's pipe: on Windows the named pipe
// "\\.\pipe\NAME" itself, on the POSIX stand-in the Unix-domain socket
// <machine>/pipe/NAME. A frame is a 4-byte little-endian length followed by
// the body; the server answers one frame per connection and then closes it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "common/pipe_frame.h"
#include "platform/pipe.h"

namespace kx_test {

// Where a client reaches pipe NAME of a program whose machine folder is
// `machine` (on Windows the pipe's own name, whatever the folder).
inline std::filesystem::path pipe_socket([[maybe_unused]] const std::filesystem::path& machine,
                                         std::string_view name = "kx-agent-elev") {
#ifdef _WIN32
  return std::filesystem::path(R"(\\.\pipe\)" + std::string(name));
#else
  return machine / "pipe" / std::string(name);
#endif
}

inline std::string frame_header(std::uint32_t length) {
  const auto head = common::frame_head(length);
  return std::string(head.begin(), head.end());
}

inline std::string frame(std::string_view body) {
  return frame_header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

class PipeClient {
 public:
  // Connects; throws std::system_error when no server listens.
  explicit PipeClient(const std::filesystem::path& socket)
      : socket_(connect_or_throw(io_.get_executor(), socket.string())) {}

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  void send_frame(std::string_view body) { send(frame(body)); }
  // Tells the server that nothing more will come (it then sees end of
  // stream). A Windows pipe has no half-close: there the client's end is
  // closed, and nothing more is read.
  void finish_sending() {
#ifdef _WIN32
    socket_.close();
#else
    socket_.shutdown(asio::socket_base::shutdown_send);
#endif
  }

#ifndef _WIN32
  // Reads nothing more: an answer written to it then fails as one to a client
  // that has gone (a broken pipe), while the request still arrives whole. (A
  // Windows pipe has no half-close.)
  void stop_reading() { socket_.shutdown(asio::socket_base::shutdown_receive); }
#endif

  // The body of the reply frame; nullopt when the server closed the
  // connection before a whole frame arrived.
  std::optional<std::string> read_frame() {
    std::array<unsigned char, 4> head{};
    if (!read_exactly(head.data(), head.size())) return std::nullopt;
    const std::uint32_t n = common::frame_length(head.data());
    std::string body(n, '\0');
    if (!read_exactly(body.data(), n)) return std::nullopt;
    return body;
  }

  // Whether the server has closed the connection, told by writing a byte
  // that a server busy with its answer never reads: a client that never reads
  // its answer learns of the close without reading. A write that would wait
  // finds the connection open (on Windows the pipe's 64 KiB buffer holds
  // more such bytes than any test writes).
  bool closed_by_server() {
    std::error_code ec;
#ifndef _WIN32
    socket_.non_blocking(true, ec);
#endif
    const char probe = '?';
    socket_.write_some(asio::buffer(&probe, 1), ec);
#ifndef _WIN32
    std::error_code ignored;
    socket_.non_blocking(false, ignored);
#endif
    return ec && ec != asio::error::would_block;
  }

  // The body of the reply frame as a slow reader takes it: a pause before
  // each read of at most `chunk` bytes. nullopt when the server closed the
  // connection before a whole frame arrived.
  std::optional<std::string> read_frame_slowly(std::size_t chunk, std::chrono::milliseconds pause) {
    std::string got;
    std::string buf(chunk, '\0');
    std::size_t want = 4;
    while (got.size() < want) {
      std::this_thread::sleep_for(pause);
      std::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buf.data(), std::min(chunk, want - got.size())), ec);
      got.append(buf.data(), n);
      if (want == 4 && got.size() >= 4) {
        want += common::frame_length(got);
      }
      if (ec) break;
    }
    if (got.size() < want) return std::nullopt;
    return got.substr(4);
  }

  // Reads until the server has closed the connection; what came before that.
  std::string read_to_end() {
    std::string out;
    std::array<char, 4096> buf{};
    for (;;) {
      if (!socket_.is_open()) return out;
      std::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(buf), ec);
      out.append(buf.data(), n);
      if (ec) return out;  // end of stream, or reset when our unread bytes were dropped
    }
  }

 private:
  static platform::PipeStream connect_or_throw(const asio::any_io_executor& ex, const std::string& address) {
    auto stream = platform::connect_pipe(ex, address);
    if (!stream) throw std::system_error(std::make_error_code(std::errc::connection_refused), stream.error().text);
    return std::move(stream).value();
  }

  bool read_exactly(void* data, std::size_t n) {
    std::error_code ec;
    std::size_t got = asio::read(socket_, asio::buffer(data, n), ec);
    return got == n;
  }

  asio::io_context io_;
  platform::PipeStream socket_;
};

// One request and its answer on a connection of its own.
inline std::optional<std::string> exchange(const std::filesystem::path& socket, std::string_view body) {
  PipeClient client(socket);
  client.send_frame(body);
  return client.read_frame();
}

// One request, its answer, and the server's close after it: when this
// returns, the server is done with the connection. nullopt when no whole
// answer came, or more than the answer did.
inline std::optional<std::string> exchange_to_end(const std::filesystem::path& socket, std::string_view body) {
  PipeClient client(socket);
  client.send_frame(body);
  auto reply = client.read_frame();
  if (!client.read_to_end().empty()) return std::nullopt;
  return reply;
}

}  // namespace kx_test
