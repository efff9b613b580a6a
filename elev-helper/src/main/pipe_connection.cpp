#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/pipe_frame.h"
#include "elev-helper/limits.h"
#include "elev-helper/pipe_server.h"
#include "main/console_line.h"
#include "main/exchange.h"
#include "main/no_throw.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "platform/phase_deadline.h"

namespace elev {

namespace {

// The deadline of the phase the exchange is in: when it passes, the stream is
// closed, which ends the read or the write.
struct CloseStream {
  platform::PipeStream* stream;
  void operator()() const {
    std::error_code ignored;
    stream->close(ignored);
  }
};
using Deadline = platform::PhaseDeadline<CloseStream>;

common::Error read_failure(const Deadline& deadline, const std::error_code& ec, const char* end_of_stream_text) {
  if (deadline.passed()) return common::make_error("request timed out");
  if (platform::is_end_of_stream(ec)) return common::make_error(end_of_stream_text);
  return common::make_error(platform::os_error_text(ec));
}

// A failure's reason when the client announced a length out of bounds.
constexpr std::string_view kBadLength = "bad request length";

// Every request is first read, without waiting, into this thread's buffer:
// one that has come whole is handled from there, so only a request that must
// be waited for costs a buffer of its own (and a timer).
thread_local std::array<char, 4 + kMaxRequestBytes> t_arrived;

// One request frame, as its bytes arrive: the 4-byte length, then the body.
class Frame {
 public:
  char* data() { return own_.empty() ? t_arrived.data() : own_.data(); }
  std::size_t room() const { return (own_.empty() ? t_arrived.size() : own_.size()) - got_; }
  bool has_own_buffer() const { return !own_.empty(); }
  bool has_body_bytes() const { return got_ > 4; }
  bool length_known() const { return length_.has_value(); }
  bool complete() const { return length_ && got_ >= 4 + std::size_t{*length_}; }
  std::string_view body() { return {data() + 4, *length_}; }

  // `n` more bytes have arrived at data() + got(); a length out of bounds
  // fails.
  common::Status arrived(std::size_t n) {
    got_ += n;
    if (!length_ && got_ >= 4) {
      const std::uint32_t length = common::frame_length(std::string_view(data(), 4));
      if (length < 1 || length > kMaxRequestBytes) {
        length_refused_ = true;
        return common::make_error(std::string(kBadLength) + " " + std::to_string(length));
      }
      length_ = length;
    }
    return common::ok_status();
  }
  std::size_t got() const { return got_; }
  // The length it announced was out of bounds (the failure's text names it).
  bool length_refused() const { return length_refused_; }

  // Before a wait without a buffer of its own: the thread's buffer is the
  // next connection's meanwhile, so the few bytes so far are kept here, and
  // put back after.
  void keep_length() { std::memcpy(kept_.data(), t_arrived.data(), got_); }
  void put_length_back() { std::memcpy(t_arrived.data(), kept_.data(), got_); }

  // Moves the bytes into a buffer of its own, or grows that one when full
  // (see kReadBlock).
  void make_room() {
    if (own_.empty()) {
      own_.resize(kReadBlock);
      if (length_) own_.resize(std::min<std::size_t>(4 + std::size_t{*length_}, std::max(kReadBlock, 2 * got_)));
      std::memcpy(own_.data(), t_arrived.data(), got_);
    } else if (got_ == own_.size()) {
      own_.resize(std::min<std::size_t>(4 + std::size_t{*length_}, 2 * own_.size()));
    }
  }

 private:
  std::string own_;
  std::array<char, 4> kept_{};
  std::size_t got_ = 0;
  std::optional<std::uint32_t> length_;
  bool length_refused_ = false;
};

// Reads one request frame: first what has arrived, then, once the exchange
// must wait, under the request's deadline. The first read takes the length
// and the body's first bytes at once.
asio::awaitable<common::Status> read_request(const std::shared_ptr<Connection>& c, Frame& frame,
                                             Deadline& deadline, ExchangeWatch& watch) {
  bool waiting = false;
  for (;;) {
    for (;;) {
      std::error_code ec;
      const std::size_t n = platform::read_arrived(c->stream, asio::buffer(frame.data() + frame.got(), frame.room()), ec);
      if (auto st = frame.arrived(n); !st) co_return st;
      if (frame.complete()) co_return common::ok_status();
      if (ec) co_return read_failure(deadline, ec, frame.length_known() ? "early eof" : "unexpected end of file");
      if (n > 0 && waiting) watch.progress(*c, n);
      if (n == 0 || frame.room() == 0) break;
    }
    if (!std::exchange(waiting, true)) deadline.arm();
    if (platform::kWaitsForBytesWithoutBuffer && !frame.has_own_buffer() && !frame.has_body_bytes()) {
      frame.keep_length();
      const std::error_code ec = co_await platform::wait_for_bytes(c->stream);
      frame.put_length_back();
      if (ec) co_return read_failure(deadline, ec, frame.length_known() ? "early eof" : "unexpected end of file");
      continue;
    }
    frame.make_room();
    auto [ec, n] =
        co_await c->stream.async_read_some(asio::buffer(frame.data() + frame.got(), frame.room()), kNoThrow);
    if (auto st = frame.arrived(n); !st) co_return st;
    if (frame.complete()) co_return common::ok_status();
    if (ec) co_return read_failure(deadline, ec, frame.length_known() ? "early eof" : "unexpected end of file");
    if (n > 0) watch.progress(*c, n);
  }
}

// The next bytes to write, at most kAnswerChunk of them.
asio::const_buffer next_chunk(const std::string& pending, std::size_t at) {
  return asio::buffer(pending.data() + at, std::min(kAnswerChunk, pending.size() - at));
}

// Writes what the stream takes now of the frame `head` + `reply`, at most
// kFirstAnswerChunk at a time: the bytes written.
std::size_t write_what_fits(platform::PipeStream& stream, const std::array<std::uint8_t, 4>& head,
                            const std::string& reply, std::error_code& ec) {
  const std::size_t total = head.size() + reply.size();
  std::size_t done = 0;
  while (done < total) {
    const std::size_t end =
        done < head.size() && total > kFirstAnswerChunk ? head.size() : std::min(total, done + kFirstAnswerChunk);
    const std::size_t head_part = done < head.size() ? std::min(end, head.size()) - done : 0;
    const std::size_t from = std::max(done, head.size()) - head.size();
    const std::array<asio::const_buffer, 2> part{asio::buffer(head.data() + std::min(done, head.size()), head_part),
                                                 asio::buffer(reply.data() + from, end - done - head_part)};
    const std::size_t n = platform::write_at_once(stream, part, ec);
    done += n;
    if (ec || done < end) break;
  }
  return done;
}

// Writes the answer's frame: what the stream takes at once, then, once the
// exchange must wait, the rest under the answer's deadline, in `stage`. An
// answer that waits keeps only its bytes not yet written, in a block of their
// size: a string that grew as it was built holds up to twice its bytes, and a
// crowd that never reads would keep that for every place.
asio::awaitable<common::Status> write_reply(const std::shared_ptr<Connection>& c, std::string reply,
                                            Deadline& deadline, Stage stage,
                                            const std::shared_ptr<ExchangeWatch>& watch) {
  if (reply.size() > std::numeric_limits<std::uint32_t>::max()) co_return common::make_error("reply too large");
  const auto head = common::frame_head(static_cast<std::uint32_t>(reply.size()));
  const std::size_t total = head.size() + reply.size();
  std::error_code ec;
  const std::size_t done = write_what_fits(c->stream, head, reply, ec);
  if (ec || done == total) {
    if (ec) co_return common::make_error(platform::os_error_text(ec));
    co_return common::ok_status();
  }
  std::string pending;
  pending.reserve(total - done);
  if (done < head.size()) pending.append(reinterpret_cast<const char*>(head.data()) + done, head.size() - done);
  pending.append(reply, std::max(done, head.size()) - head.size());
  std::string().swap(reply);

  deadline.arm();
  if (!watch->enter(*c, stage)) co_return common::make_error("taken back");
  std::size_t at = 0;
  while (at < pending.size()) {
    auto [write_ec, written] = co_await c->stream.async_write_some(next_chunk(pending, at), kNoThrow);
    at += written;
    if (write_ec || written == 0) {
      ec = write_ec;
      break;
    }
    watch->progress(*c, written);
  }
  if (deadline.passed()) co_return common::make_error("answer timed out");
  if (ec) co_return common::make_error(platform::os_error_text(ec));
  if (at != pending.size()) co_return common::make_error("write zero");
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
    if (!std::exchange(told, true)) watch.ended(c, end);
  }
  ~EndOfExchange() { tell(ExchangeEnd::failed); }
};

// The line of a failed exchange. Its kind is the failure's reason, without
// what the client sent (the length it announced), so that no client makes
// kinds of its own. When the verb ran, and only its answer failed, the line
// says so and its kind is always followed: work was done, and no crowd of
// failed requests may fold it among theirs.
void log_failure(const common::Error& failure, std::string_view reason, bool verb_ran) {
  const std::string line = "elev request failed: " + failure.text;
  const std::string kind = "elev request failed: " + std::string(reason);
  if (verb_ran)
    write_line(stderr, line + " (the verb ran)", kind + " (the verb ran)", common::log_queue::Follow::always);
  else
    write_line(stderr, line, kind);
}

// For an exchange that has no server around it.
class Unwatched : public ExchangeWatch {
 public:
  explicit Unwatched(std::function<void()> on_end) : on_end_(std::move(on_end)) {}
  void progress(Connection&, std::size_t) override {}
  bool enter(Connection&, Stage) override { return true; }
  bool stopping() const override { return false; }
  void ended(Connection&, ExchangeEnd) override {
    if (on_end_) on_end_();
  }

 private:
  std::function<void()> on_end_;
};

}  // namespace

asio::awaitable<void> run_exchange(std::shared_ptr<Connection> c, std::shared_ptr<const RequestHandler> handler,
                                   ExchangeLimits limits, WorkerExecutor verbs, std::shared_ptr<ExchangeWatch> watch) {
  EndOfExchange end{*watch, *c};
  // Its record lives in the connection, which a late firing holds: waiting
  // costs no allocation.
  Deadline deadline(co_await asio::this_coro::executor, c->seated_at + limits.request_deadline,
                    CloseStream{&c->stream}, std::shared_ptr<platform::PhaseRecord>(c, &c->deadline));

  common::Status result = common::ok_status();
  ExchangeEnd how = ExchangeEnd::failed;
  bool length_refused = false;
  bool verb_ran = false;
  try {
    std::optional<Answer> answer;
    {
      Frame frame;
      result = co_await read_request(c, frame, deadline, *watch);
      length_refused = frame.length_refused();
      // The deadline covers the request's bytes only; a verb runs to its end.
      deadline.end_phase();
      if (result && !watch->enter(*c, Stage::serving)) {
        how = ExchangeEnd::taken_back;
      } else if (result) {
        // The body may lie in the thread's buffer: the handler reads it before
        // anything else runs on this thread.
        answer.emplace((*handler)(frame.body()));
      }
    }  // the request's own buffer goes before the answer waits for its reader
    if (answer) {
      bool ran = true;
      Stage waits_as = Stage::answering;
      if (answer->verb) {
        VerbReply reply = co_await run_verb(verbs, std::move(*answer), watch);
        answer->reply = std::move(reply.body);
        ran = reply.ran;
        verb_ran = reply.ran;
        // Work was done: only the holder of the cloud's key asks for that.
        if (ran) waits_as = Stage::answering_work;
      }
      deadline.next_phase(Clock::now() + limits.answer_deadline);
      result = co_await write_reply(c, std::move(answer->reply), deadline, waits_as, watch);
      if (result) how = ran ? ExchangeEnd::answered : ExchangeEnd::refused_unstarted;
    }
  } catch (const std::exception& e) {
    result = common::make_error(e.what());
  }
  deadline.end_phase();
  // The place is free before the stream closes: a client that has seen its
  // connection end can connect again at once.
  end.tell(c->taken_back ? ExchangeEnd::taken_back : how);
  // Closing keeps a written reply readable for the client; no flush needed.
  std::error_code ignored;
  c->stream.close(ignored);
  if (!result && !c->taken_back)
    log_failure(result.error(), length_refused ? kBadLength : std::string_view(result.error().text), verb_ran);
}

asio::awaitable<void> handle_pipe_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                             std::chrono::milliseconds deadline, WorkerExecutor verbs,
                                             std::function<void()> on_end) {
  auto c = std::make_shared<Connection>(std::move(stream));
  c->seated_at = Clock::now();
  co_await run_exchange(std::move(c), std::move(handler), ExchangeLimits{deadline, ANSWER_DEADLINE}, verbs,
                        std::make_shared<Unwatched>(std::move(on_end)));
}

}  // namespace elev
