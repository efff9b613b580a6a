#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <memory>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "elev-helper/pipe_server.h"
#include "main/console_line.h"
#include "main/no_throw.h"
#include "platform/os_error.h"

namespace elev {

namespace {

// The frame's buffer starts at one block and at most doubles per read, so it
// follows the bytes that arrived rather than the length announced.
constexpr std::size_t kReadBlock = 4096;

// The stream and what the read deadline did to it. The deadline's handler
// holds it too: it may run after the exchange is over.
struct Connection {
  explicit Connection(platform::PipeStream s) : stream(std::move(s)) {}
  platform::PipeStream stream;
  bool reading = true;
  bool timed_out = false;
};

common::Error read_failure(const Connection& c, const std::error_code& ec, const char* end_of_stream_text) {
  if (c.timed_out) return common::make_error("request timed out");
  if (platform::is_end_of_stream(ec)) return common::make_error(end_of_stream_text);
  return common::make_error(platform::os_error_text(ec));
}

std::array<std::uint8_t, 4> le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Reads one request frame into `frame`: the 4-byte length, then the body,
// whose length it sets. The first read takes the length and the body's first
// bytes at once.
asio::awaitable<common::Status> read_request(Connection& c, std::string& frame, std::uint32_t& length) {
  std::size_t got = 0;
  bool known = false;
  frame.resize(kReadBlock);
  for (;;) {
    if (!known && got >= 4) {
      const auto* head = reinterpret_cast<const std::uint8_t*>(frame.data());
      length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
      if (length < 1 || length > MAX_REQUEST_BYTES)
        co_return common::make_error("bad request length " + std::to_string(length));
      known = true;
    }
    if (known && got >= 4 + std::size_t{length}) co_return common::ok_status();
    if (got == frame.size()) frame.resize(std::min<std::size_t>(4 + std::size_t{length}, 2 * frame.size()));
    auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(frame.data() + got, frame.size() - got), kNoThrow);
    got += n;
    if (ec) co_return read_failure(c, ec, known ? "early eof" : "unexpected end of file");
  }
}

asio::awaitable<common::Status> write_reply(Connection& c, const std::string& reply) {
  if (reply.size() > std::numeric_limits<std::uint32_t>::max()) co_return common::make_error("reply too large");
  auto reply_head = le32(static_cast<std::uint32_t>(reply.size()));
  std::array<asio::const_buffer, 2> frame{asio::buffer(reply_head), asio::buffer(reply)};
  auto [write_ec, written] = co_await asio::async_write(c.stream, frame, kNoThrow);
  if (write_ec) co_return common::make_error(platform::os_error_text(write_ec));
  if (written != reply_head.size() + reply.size()) co_return common::make_error("write zero");
  co_return common::ok_status();
}

asio::awaitable<std::string> run_verb(WorkerExecutor verbs, std::function<std::string()> verb) {
  // A named object, not a temporary of the co_await expression: GCC 12
  // destroys such a temporary twice.
  auto task = [verb = std::move(verb)]() -> asio::awaitable<std::string> { co_return verb(); };
  co_return co_await asio::co_spawn(verbs, std::move(task), asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> handle_pipe_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                             std::chrono::milliseconds deadline, WorkerExecutor verbs,
                                             std::function<void()> over) {
  auto c = std::make_shared<Connection>(std::move(stream));
  // Runs on this task's executor, so never at the same time as the task.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait([c](const std::error_code& ec) {
    if (ec || !c->reading) return;
    c->timed_out = true;
    std::error_code ignored;
    c->stream.close(ignored);
  });

  common::Status result = common::ok_status();
  try {
    std::string frame;
    std::uint32_t length = 0;
    result = co_await read_request(*c, frame, length);
    // The deadline covers the request's bytes only; a verb runs to its end.
    c->reading = false;
    timer.cancel();
    if (result) {
      Answer answer = (*handler)(std::string_view(frame).substr(4, length));
      // A verb may block: it takes a verb thread until it is done, and this
      // thread goes on serving its other clients meanwhile.
      if (answer.verb) answer.reply = co_await run_verb(verbs, std::move(answer.verb));
      result = co_await write_reply(*c, answer.reply);
    }
  } catch (const std::exception& e) {
    result = common::make_error(e.what());
  }
  c->reading = false;
  if (over) over();
  // Closing keeps a written reply readable for the client; no flush needed.
  std::error_code ignored;
  c->stream.close(ignored);
  if (!result) write_line(stderr, "elev request failed: " + result.error().text);
}

}  // namespace elev
