// Feeds arbitrary bytes to one connection of the helper's pipe server, as a
// client would send them and then stop. The server must answer exactly the
// first frame whose length is within bounds and has all its body bytes, with
// one reply frame holding what the handler returned for that body, and must
// answer nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "common/pipe_frame.h"
#include "elev-helper/pipe_server.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The body the server must hand to its handler, if any.
std::optional<std::string_view> expected_body(std::string_view in) {
  if (in.size() < 4) return std::nullopt;
  const std::uint32_t n = common::frame_length(in);
  if (n < 1 || n > elev::kMaxRequestBytes || in.size() - 4 < n) return std::nullopt;
  return in.substr(4, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Beyond a socket's buffer the client would have to wait for the server.
  if (size > 100000) return 0;

  asio::io_context io;
  asio::local::stream_protocol::socket client(io);
  platform::PipeStream server(io);
  asio::local::connect_pair(client, server);
  asio::write(client, asio::buffer(in.data(), in.size()));
  client.shutdown(asio::socket_base::shutdown_send);

  auto seen = std::make_shared<std::optional<std::string>>();
  auto handler = std::make_shared<const elev::RequestHandler>([seen](std::string_view body) -> elev::Answer {
    check(!seen->has_value());
    *seen = std::string(body);
    return "reply:" + std::to_string(body.size());
  });
  asio::co_spawn(io, elev::handle_pipe_connection(std::move(server), handler, std::chrono::seconds(10), io.get_executor()),
                 asio::detached);
  io.run();

  std::string out;
  std::error_code ec;
  char buf[4096];
  for (;;) {
    std::size_t n = client.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }

  const auto want = expected_body(in);
  check(seen->has_value() == want.has_value());
  if (!want) {
    check(out.empty());
    return 0;
  }
  check(**seen == *want);
  const std::string reply = "reply:" + std::to_string(want->size());
  check(out.size() == 4 + reply.size() && common::frame_length(out) == reply.size() && out.substr(4) == reply);
  return 0;
}
