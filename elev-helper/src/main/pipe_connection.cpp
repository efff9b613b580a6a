#include <array>
#include <exception>
#include <limits>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "console_line.h"
#include "elev-helper/pipe_server.h"
#include "platform/os_error.h"

namespace elev {

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

common::Error read_failure(const std::error_code& ec, const char* end_of_stream_text) {
  if (platform::is_end_of_stream(ec)) return common::make_error(end_of_stream_text);
  return common::make_error(platform::os_error_text(ec));
}

std::array<std::uint8_t, 4> le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

asio::awaitable<common::Status> exchange(platform::PipeStream& stream, const RequestHandler& handler,
                                         WorkerExecutor workers) {
  std::array<std::uint8_t, 4> head{};
  auto [head_ec, head_n] = co_await asio::async_read(stream, asio::buffer(head), kNoThrow);
  if (head_ec) co_return read_failure(head_ec, "unexpected end of file");
  std::uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  if (length < 1 || length > MAX_REQUEST_BYTES) co_return common::make_error("bad request length " + std::to_string(length));

  std::string body(length, '\0');
  auto [body_ec, body_n] = co_await asio::async_read(stream, asio::buffer(body), kNoThrow);
  if (body_ec) co_return read_failure(body_ec, "early eof");

  // The verb runs synchronously on a worker and keeps it until it is done;
  // the I/O thread stays free to accept other clients meanwhile.
  std::string reply = co_await asio::co_spawn(
      workers, [&handler, &body]() -> asio::awaitable<std::string> { co_return handler(body); },
      asio::use_awaitable);
  if (reply.size() > std::numeric_limits<std::uint32_t>::max()) co_return common::make_error("reply too large");

  auto reply_head = le32(static_cast<std::uint32_t>(reply.size()));
  std::array<asio::const_buffer, 2> frame{asio::buffer(reply_head), asio::buffer(reply)};
  auto [write_ec, written] = co_await asio::async_write(stream, frame, kNoThrow);
  if (write_ec) co_return common::make_error(platform::os_error_text(write_ec));
  if (written != reply_head.size() + reply.size()) co_return common::make_error("write zero");
  co_return common::ok_status();
}

}  // namespace

asio::awaitable<void> handle_pipe_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                             WorkerExecutor workers) {
  common::Status result = common::ok_status();
  try {
    result = co_await exchange(stream, *handler, workers);
  } catch (const std::exception& e) {
    result = common::make_error(e.what());
  }
  // Closing keeps a written reply readable for the client; no flush needed.
  std::error_code ignored;
  stream.close(ignored);
  if (!result) write_line(stderr, "elev request failed: " + result.error().text);
}

}  // namespace elev
