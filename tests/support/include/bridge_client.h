// Test-only: one raw HTTP exchange with the broker's bridge on loopback,
// blocking, with nothing of an HTTP library in between.
#pragma once

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#ifdef __linux__
#include <fstream>
#include <sstream>
#endif

#include "common/json.h"

namespace kx_test::http {

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::string raw;
  common::json::Value json() const {
    auto v = common::json::parse(body);
    return v ? *v : common::json::Value();
  }
};

// The answer's "error" member, or "<none>".
inline std::string error_of(const Reply& r) {
  const common::json::Value body = r.json();
  const auto* e = body.find("error");
  return e && e->as_string() ? *e->as_string() : "<none>";
}

inline Reply parse_reply(std::string raw) {
  Reply r;
  r.raw = std::move(raw);
  const std::size_t end = r.raw.find("\r\n\r\n");
  if (r.raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(r.raw.substr(9, 3));
  r.head = r.raw.substr(0, end + 4);
  r.body = r.raw.substr(end + 4);
  return r;
}

// One connection to the bridge, blocking.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void half_close() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }
  // Everything until the bridge closes (a reset ends it too).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      std::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) break;
    }
    return out;
  }
  Reply reply() { return parse_reply(read_all()); }
  // Whether bytes of an answer have arrived, not yet read.
  bool answer_waiting() {
    std::error_code ec;
    return socket_.available(ec) > 0;
  }
  // Fills `out` whole unless the bridge closes first; the bytes read.
  std::size_t read_exactly(std::string& out) {
    std::error_code ec;
    return asio::read(socket_, asio::buffer(out), ec);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// One request on a fresh connection, and its whole answer.
inline Reply exchange(std::uint16_t port, std::string_view bytes) {
  Client c(port);
  c.send(bytes);
  return c.reply();
}

// One request on a fresh connection sent as a caller on a slow line sends it:
// its head, then its body `part` bytes at a time (all at once when 0), each
// after `gap`; its whole answer, empty when the connection could not be made.
// `reset`: whether the answer ended with a reset rather than a close.
inline std::string paced_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds gap,
                                  std::size_t part, bool* reset = nullptr) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return "";
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  asio::write(socket, asio::buffer(request.data(), head_end), ec);
  for (std::size_t at = head_end; !ec && at < request.size();) {
    std::this_thread::sleep_for(gap);
    const std::size_t n = part == 0 ? request.size() - at : std::min(part, request.size() - at);
    asio::write(socket, asio::buffer(request.data() + at, n), ec);
    at += n;
  }
  std::string answer;
  char buf[65536];
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    answer.append(buf, n);
    if (ec) break;
  }
  if (reset != nullptr) *reset = ec == asio::error::connection_reset;
  return answer;
}

#ifdef __linux__
// One end of an established IPv4 connection in the system's table of TCP
// sockets: its own port, its peer's, and the bytes it has received and not
// yet read.
struct TcpEnd {
  std::uint32_t port = 0;
  std::uint32_t peer = 0;
  std::size_t unread = 0;
  std::size_t unsent = 0;  // written and not yet taken by the peer
};

inline std::vector<TcpEnd> established_tcp_ends() {
  std::vector<TcpEnd> ends;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = local.find(':');
    const std::size_t peer_colon = remote.find(':');
    const std::size_t split = queues.find(':');
    if (colon == std::string::npos || peer_colon == std::string::npos || split == std::string::npos || state != "01") {
      continue;
    }
    ends.push_back({static_cast<std::uint32_t>(std::stoul(local.substr(colon + 1), nullptr, 16)),
                    static_cast<std::uint32_t>(std::stoul(remote.substr(peer_colon + 1), nullptr, 16)),
                    std::stoul(queues.substr(split + 1), nullptr, 16), std::stoul(queues.substr(0, split), nullptr, 16)});
  }
  return ends;
}

// For each established connection the bridge at `port` holds, the bytes it
// has received and not yet read: what a test sees of a connection that waits
// without reading.
inline std::vector<std::size_t> unread_at_bridge(std::uint16_t port) {
  std::vector<std::size_t> unread;
  for (const TcpEnd& end : established_tcp_ends()) {
    if (end.port == port) unread.push_back(end.unread);
  }
  return unread;
}

// For each established connection the bridge at `port` holds, what it has
// received and not yet read, beside its caller's end (on this machine): what
// the caller has received of the answer and not yet read, and what it has
// written that has not yet reached the bridge.
struct BothEnds {
  std::uint32_t caller_port = 0;
  std::size_t unread = 0;
  std::size_t answer_unread = 0;
  std::size_t unsent = 0;
};
inline std::vector<BothEnds> unread_at_both_ends(std::uint16_t port) {
  const std::vector<TcpEnd> ends = established_tcp_ends();
  std::vector<BothEnds> both;
  for (const TcpEnd& bridge : ends) {
    if (bridge.port != port) continue;
    BothEnds b;
    b.caller_port = bridge.peer;
    b.unread = bridge.unread;
    for (const TcpEnd& caller : ends) {
      if (caller.port == bridge.peer && caller.peer == port) {
        b.answer_unread = caller.unread;
        b.unsent = caller.unsent;
      }
    }
    both.push_back(b);
  }
  return both;
}
#endif

}  // namespace kx_test::http
