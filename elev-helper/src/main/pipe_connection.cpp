#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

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
#include "main/exchange.h"
#include "platform/memory.h"
#include "platform/os_error.h"

namespace elev {

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// The frame's buffer starts at one block and at most doubles per read, so it
// follows the bytes that arrived rather than the length announced.
constexpr std::size_t kReadBlock = 4096;

common::Error read_failure(const Connection& c, const std::error_code& ec, const char* end_of_stream_text) {
  if (c.deadline_passed) return common::make_error("request timed out");
  if (platform::is_end_of_stream(ec)) return common::make_error(end_of_stream_text);
  return common::make_error(platform::os_error_text(ec));
}

std::array<std::uint8_t, 4> le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// The deadline of the phase the exchange is in now: if the phase has not
// ended by `at`, the stream is closed, which ends the read or the write.
// Runs on the connection's executor, so never at the same time as the
// exchange; it holds the connection, since it may run after the exchange.
void arm_deadline(asio::steady_timer& timer, const std::shared_ptr<Connection>& c, Clock::time_point at) {
  timer.expires_at(at);
  timer.async_wait([c, phase = c->phase](const std::error_code& ec) {
    if (ec || c->phase != phase) return;
    c->deadline_passed = true;
    std::error_code ignored;
    c->stream.close(ignored);
  });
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
  if (c.deadline_passed) co_return common::make_error("answer timed out");
  if (write_ec) co_return common::make_error(platform::os_error_text(write_ec));
  if (written != reply_head.size() + reply.size()) co_return common::make_error("write zero");
  co_return common::ok_status();
}

struct VerbReply {
  std::string body;
  bool ran = false;  // else the verb's refusal: the server stopped before it started
};

// A verb may block: it takes a verb thread until it is done, and the serving
// thread goes on with its other clients meanwhile.
asio::awaitable<VerbReply> run_verb(WorkerExecutor verbs, Answer answer, std::shared_ptr<ExchangeWatch> watch) {
  // A named object, not a temporary of the co_await expression: GCC 12
  // destroys such a temporary twice.
  auto task = [verb = std::move(answer.verb), unstarted = std::move(answer.reply),
               watch = std::move(watch)]() mutable -> asio::awaitable<VerbReply> {
    if (watch->stopping()) co_return VerbReply{std::move(unstarted), false};
    VerbReply reply{verb(), true};
    // What the verb freed stays with this thread's heap otherwise.
    platform::release_thread_free_memory();
    co_return reply;
  };
  co_return co_await asio::co_spawn(verbs, std::move(task), asio::use_awaitable);
}

// Tells the watch once how the exchange ended, also when it ends by an
// exception or by the runtime's end.
struct EndOfExchange {
  ExchangeWatch& watch;
  Connection& c;
  bool told = false;
  void tell(ExchangeEnd end) {
    if (!std::exchange(told, true)) watch.over(c, end);
  }
  ~EndOfExchange() { tell(ExchangeEnd::failed); }
};

// For an exchange that has no server around it.
class Unwatched : public ExchangeWatch {
 public:
  explicit Unwatched(std::function<void()> over) : over_(std::move(over)) {}
  bool request_complete(Connection&) override { return true; }
  bool stopping() const override { return false; }
  void over(Connection&, ExchangeEnd) override {
    if (over_) over_();
  }

 private:
  std::function<void()> over_;
};

}  // namespace

asio::awaitable<void> run_exchange(std::shared_ptr<Connection> c, std::shared_ptr<const RequestHandler> handler,
                                   ExchangeLimits limits, WorkerExecutor verbs, std::shared_ptr<ExchangeWatch> watch) {
  EndOfExchange end{*watch, *c};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  arm_deadline(timer, c, c->seated_at + limits.request_deadline);

  common::Status result = common::ok_status();
  ExchangeEnd how = ExchangeEnd::failed;
  try {
    std::string frame;
    std::uint32_t length = 0;
    result = co_await read_request(*c, frame, length);
    // The deadline covers the request's bytes only; a verb runs to its end.
    c->phase = Phase::answering;
    timer.cancel();
    if (result && !watch->request_complete(*c)) {
      how = ExchangeEnd::taken_back;
    } else if (result) {
      Answer answer = (*handler)(std::string_view(frame).substr(4, length));
      bool ran = true;
      if (answer.verb) {
        VerbReply reply = co_await run_verb(verbs, std::move(answer), watch);
        answer.reply = std::move(reply.body);
        ran = reply.ran;
      }
      c->phase = Phase::writing;
      arm_deadline(timer, c, Clock::now() + limits.answer_deadline);
      result = co_await write_reply(*c, answer.reply);
      if (result) how = ran ? ExchangeEnd::answered : ExchangeEnd::refused_unstarted;
    }
  } catch (const std::exception& e) {
    result = common::make_error(e.what());
  }
  c->phase = Phase::over;
  timer.cancel();
  // The place is free before the stream closes: a client that has seen its
  // connection end can connect again at once.
  end.tell(c->taken_back ? ExchangeEnd::taken_back : how);
  // Closing keeps a written reply readable for the client; no flush needed.
  std::error_code ignored;
  c->stream.close(ignored);
  if (!result && !c->taken_back) write_line(stderr, "elev request failed: " + result.error().text);
}

asio::awaitable<void> handle_pipe_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                             std::chrono::milliseconds deadline, WorkerExecutor verbs,
                                             std::function<void()> over) {
  auto c = std::make_shared<Connection>(std::move(stream));
  c->seated_at = Clock::now();
  co_await run_exchange(std::move(c), std::move(handler), ExchangeLimits{deadline, ANSWER_DEADLINE}, verbs,
                        std::make_shared<Unwatched>(std::move(over)));
}

}  // namespace elev
