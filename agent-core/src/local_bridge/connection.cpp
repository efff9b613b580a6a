#include "local_bridge/connection.h"

#include <algorithm>
#include <functional>
#include <array>
#include <optional>
#include <span>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "agent-core/bridge_request.h"
#include "agent-core/bridge_router.h"
#include "agent-core/bridge_server.h"
#include "common/log.h"
#include "common/places.h"
#include "platform/os_error.h"
#include "platform/phase_deadline.h"

namespace agent_core {

namespace json = common::json;
using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;
using common::places::Stage;

namespace {

struct ReadOutcome {
  enum class Kind { Request, TimedOut, TooLarge, Failed } kind = Kind::Failed;
  // Declared before the request, so the body is freed before its bytes are
  // given back to the budget.
  BodyReservation reservation;
  BridgeRequest request;
  std::string error;
};

// The reading deadline: when it passes while the request is still being
// read, the socket's reads are cancelled.
struct CancelReads {
  tcp::socket* socket;
  void operator()() const {
    std::error_code ignored;
    socket->cancel(ignored);
  }
};
using ReadDeadline = platform::PhaseDeadline<CancelReads>;

// What the peer has sent that waits in the socket to be read; 0 when the
// system cannot tell.
std::size_t waiting_in(const Socket& socket) {
  std::error_code unknown;
  const std::size_t waiting = socket->available(unknown);
  return unknown ? 0 : waiting;
}

// While the connection holds room for its body (body room, or room for a
// body within its allowance) that another waits for, it checks now and then
// whether what that room is for can still arrive before its reading deadline
// at the pace it has shown since it got the room; once it has held the room for
// the grace and cannot, the check cancels the read and the connection ends
// unanswered. So it does, whatever its pace, when its account holds more
// than its share of the room while another account's caller waits for it. A body that keeps pace is never given up, however long it
// takes; a trickle, or one that has stopped, gives its room to a body that
// would arrive. The checks run on the connection's executor like the reading,
// so a byte that came with a check is still reported by the read and keeps the
// room until the next.
class RoomPace {
 public:
  using Clock = ReadDeadline::Clock;

  RoomPace(const Socket& socket, const ReadDeadline& deadline) : socket_(socket), deadline_(deadline) {}
  RoomPace(const RoomPace&) = delete;
  RoomPace& operator=(const RoomPace&) = delete;
  ~RoomPace() { stop(); }

  // `room` for a body's first `declared` bytes was granted with `received`
  // of them read.
  void granted(const BodyReservation& room, std::uint64_t declared, std::uint64_t received) {
    room_ = &room;
    declared_ = declared;
    granted_at_ = Clock::now();
    base_ = arrived(received);
    next_check_ = granted_at_ + common::places::kStallGrace;
  }
  // Before a read that may wait, with `received` bytes of the body read;
  // nothing while the connection holds no room it could give up.
  void arm(std::uint64_t received) {
    if (room_ == nullptr) return;
    if (!timer_) timer_.emplace(socket_->get_executor());
    watch_ = std::make_shared<Watch>();
    received_ = received;
    wait();
  }
  // After the read: whether the room was given up.
  bool stop() {
    if (!watch_) return false;
    watch_->reading = false;
    const bool lapsed = watch_->lapsed;
    timer_->cancel();
    watch_.reset();
    return lapsed;
  }

 private:
  struct Watch {
    bool reading = true;
    bool lapsed = false;
  };
  // What has arrived of the body: read, or waiting in the socket.
  std::uint64_t arrived(std::uint64_t received) const { return received + waiting_in(socket_); }
  bool keeps_pace() const {
    const auto now = Clock::now();
    const std::uint64_t here = arrived(received_);
    return common::places::arrives_in_time(here > base_ ? here - base_ : 0, now - granted_at_,
                                           declared_ > here ? declared_ - here : 0, deadline_.at() - now);
  }
  void wait() {
    timer_->expires_at(next_check_);
    // While the watch reads, this object is alive.
    timer_->async_wait([this, watch = watch_](std::error_code ec) {
      if (ec || !watch->reading) return;
      next_check_ = Clock::now() + kBridgeRoomHolderCheck;
      if (!room_->owed() && (!room_->wanted() || keeps_pace())) {
        wait();
        return;
      }
      watch->lapsed = true;
      std::error_code ignored;
      socket_->cancel(ignored);
    });
  }

  const Socket& socket_;
  const ReadDeadline& deadline_;
  const BodyReservation* room_ = nullptr;  // the room it holds
  std::optional<asio::steady_timer> timer_;
  std::shared_ptr<Watch> watch_;  // set while armed
  std::uint64_t declared_ = 0;
  std::uint64_t base_ = 0;      // arrived when the room was granted
  std::uint64_t received_ = 0;  // read when the current read began
  Clock::time_point granted_at_{};
  Clock::time_point next_check_{};
};

// The interim answer to a head that asked to be told to go on.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Tells a caller whose head asked for it ("Expect: 100-continue") to send its
// body: such a caller waits for this, or for a second, before it does.
asio::awaitable<void> send_continue(const Socket& socket) {
  std::error_code ec;
  std::size_t sent = socket->non_blocking() ? socket->write_some(asio::buffer(kContinue), ec) : 0;
  if (ec == asio::error::would_block) ec.clear();
  if (!ec && sent < kContinue.size()) {
    co_await asio::async_write(*socket, asio::buffer(kContinue.substr(sent)),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  // A failed write shows again at the next read.
}

// Whether `bytes` more have already arrived.
bool arrived(const Socket& socket, std::uint64_t bytes) { return waiting_in(socket) >= bytes; }

// Waits its turn for `bytes` of `budget` (`whole`: all it will read with
// them has arrived, so it goes before those still coming). Ends without a
// reservation when the connection is taken back, when room has stood still
// for kBridgeRoomStandstillLimit while it waited, or, looked at every
// kBridgeRoomHolderCheck, once `sooner` says that the connection can now be
// served another way (the result is then true), or once the room it already
// holds (`held`, room for its body within its allowance) is owed to another
// account's caller: it then gives that up too, and ends unanswered.
asio::awaitable<bool> reserve_room(const Socket& socket, ConnectionPlace& place, BodyBudget& budget,
                                   std::size_t bytes, bool whole, BodyReservation& reservation,
                                   const std::function<bool()>& sooner = {},
                                   const BodyReservation* held = nullptr) {
  auto wait = budget.request(socket->get_executor(), bytes, whole, place.account(budget.contested()));
  bool gave_up_for_sooner = false;
  if (!budget.granted(*wait)) {
    // Registered before the wait starts: a close posted meanwhile finds it.
    place.waiting_for(wait);
    // A grant or close that comes between two rounds finds no wait to cancel;
    // each round looks first.
    const bool holds = held != nullptr && *held;
    const auto round = sooner || holds ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kBridgeRoomHolderCheck)
                              : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kBridgeRoomStandstillLimit);
    for (auto since = ReadDeadline::Clock::now(); !place.taken_back() && !budget.granted(*wait);) {
      wait->timer.expires_after(round);
      std::error_code ec;
      co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && sooner && sooner()) {
        gave_up_for_sooner = true;
        break;
      }
      if (!ec && holds && held->owed()) {
        place.give_room_up();
        break;
      }
      const auto now = ReadDeadline::Clock::now();
      if (ec || now - since < kBridgeRoomStandstillLimit) continue;
      if (!budget.moved_since(since)) break;
      since = now;
    }
    place.waiting_for(nullptr);
  }
  reservation = budget.settle(wait);
  // A grant of room lets the body come on: the wait was the bridge's, not
  // the peer's, and the standing starts again from the grant.
  if (reservation) place.renew();
  co_return gave_up_for_sooner && !reservation;
}

// One request as it arrives: its reader, the room its buffer holds, its
// deadline and the watch on its pace.
struct Arrival {
  Arrival(const Socket& s, ConnectionPlace& p, const BridgeShared& sh)
      : socket(s),
        place(p),
        shared(sh),
        deadline(s->get_executor(), ReadDeadline::Clock::now() + kBridgeReadDeadline, CancelReads{s.get()}),
        pace(s, deadline) {}

  const Socket& socket;
  ConnectionPlace& place;
  const BridgeShared& shared;
  // Fixed when the task starts; its record is made only once a read must wait.
  ReadDeadline deadline;
  RoomPace pace;
  // Declared before the reader, so its buffer is freed before its room is
  // given back.
  BodyReservation buffer_room;
  // Bodies that no route reads are dropped as they arrive.
  BridgeRequestReader reader{BridgeRequestReader::Keep::PostObjects};
  ReadOutcome outcome;
  bool first = true;
  bool timed_out = false;
  bool continued = false;
};

// What a step of the reading leaves it to do: go on, look at the rooms again
// before reading, stop (taken back, or timed out), or end with the read's
// failure.
enum class Next { go_on, look_again, stop, fail };

// Until its first bytes arrive a connection holds no buffer: an idle crowd
// costs its places alone, and leaves fewer holes in the heap when it goes.
asio::awaitable<void> await_first_bytes(Arrival& a) {
  std::error_code unknown;
  if (!a.socket->non_blocking() || a.socket->available(unknown) != 0 || unknown) co_return;
  a.deadline.arm();
  std::error_code ec;
  co_await a.socket->async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  a.timed_out = a.deadline.passed();
}

// A kept body larger than its allowance whose room is not reserved yet.
bool body_unreserved(const Arrival& a) {
  return a.reader.keeping_body() && !a.outcome.reservation && a.reader.declared_length() > kBridgeBodyAllowance;
}

// An unreserved body's buffer grows no further than its allowance: a crowd
// of connections each holding one costs that much apiece.
std::size_t most_to_hold(const Arrival& a, bool unreserved) {
  if (a.outcome.reservation || !unreserved) return SIZE_MAX;
  return static_cast<std::size_t>(kBridgeBodyAllowance - a.reader.body_received());
}

// The bytes of the body that have not been read.
std::uint64_t body_rest(const Arrival& a) { return a.reader.declared_length() - a.reader.body_received(); }

// Body room, for a body beyond its allowance: held on the allowance until
// that is full, it is read further only once its whole declared length is
// reserved, so a body that trickles in never takes room from one that
// arrives at once. A body whose rest has already arrived is read through at
// once: it does not wait behind bodies still coming. The body's room then
// holds its buffer too.
asio::awaitable<Next> reserve_body_room(Arrival& a) {
  const auto left = a.deadline.pause();
  co_await reserve_room(a.socket, a.place, *a.shared.budget, static_cast<std::size_t>(a.reader.declared_length()),
                        arrived(a.socket, body_rest(a)), a.outcome.reservation, {}, &a.buffer_room);
  if (a.place.taken_back()) co_return Next::stop;
  if (!a.outcome.reservation) {
    // Room stood still; its bytes are still unread.
    a.timed_out = true;
    co_return Next::stop;
  }
  a.deadline.resume(left);
  a.pace.granted(a.outcome.reservation, a.reader.declared_length(), a.reader.body_received());
  a.buffer_room.release();
  co_return Next::go_on;
}

// Body room at once, for a body whose rest has arrived: as much as its
// buffer will hold of it, so it never waits behind a crowd's heads.
asio::awaitable<void> reserve_arrived_body_room(Arrival& a) {
  co_await reserve_room(a.socket, a.place, *a.shared.budget,
                        a.reader.most_held(static_cast<std::size_t>(a.reader.declared_length())), true,
                        a.outcome.reservation);
  if (!a.outcome.reservation) co_return;
  a.pace.granted(a.outcome.reservation, a.reader.declared_length(), a.reader.body_received());
}

// Head room, for a head that outgrows its own buffer. A head is never given
// up for its pace: a head arrives at once.
asio::awaitable<void> reserve_head_room(Arrival& a) {
  co_await reserve_room(a.socket, a.place, *a.shared.heads, a.reader.most_held(kBridgeBodyAllowance), false,
                        a.buffer_room);
}

// Allowance room, for what a body brings within its allowance; its pace is
// watched from the grant. True when its rest arrived while it waited: it is
// then read through on body room instead, so a caller that sent its head
// first never waits behind a crowd's bodies within their allowance.
asio::awaitable<bool> reserve_allowance_room(Arrival& a) {
  const std::uint64_t within = std::min<std::uint64_t>(a.reader.declared_length(), kBridgeBodyAllowance);
  const std::uint64_t to_come = within - std::min(a.reader.body_received(), within);
  const std::function<bool()> rest_arrived = [&socket = a.socket, rest = body_rest(a)] {
    return arrived(socket, rest);
  };
  if (co_await reserve_room(a.socket, a.place, *a.shared.allowances, a.reader.most_held(kBridgeBodyAllowance),
                            arrived(a.socket, to_come), a.buffer_room, rest_arrived)) {
    co_return true;
  }
  if (a.buffer_room) a.pace.granted(a.buffer_room, within, a.reader.body_received());
  co_return false;
}

// A buffer that outgrows its own share waits its turn for room, as a large
// body does: not progress, and not the peer's time.
asio::awaitable<Next> reserve_buffer_room(Arrival& a) {
  const auto left = a.deadline.pause();
  if (a.reader.state() != BridgeRequestReader::State::Body) {
    co_await reserve_head_room(a);
  } else if (arrived(a.socket, body_rest(a))) {
    co_await reserve_arrived_body_room(a);
  } else if (co_await reserve_allowance_room(a)) {
    a.deadline.resume(left);
    co_return Next::look_again;
  }
  if (a.place.taken_back()) co_return Next::stop;
  if (!a.outcome.reservation && !a.buffer_room) {
    a.timed_out = true;
    co_return Next::stop;
  }
  a.deadline.resume(left);
  co_return Next::go_on;
}

// Reads what has arrived, at most `at_most` more bytes held. A read that
// waits does so under the deadline, with the pace of any room held watched.
asio::awaitable<Next> read_arrived(Arrival& a, std::size_t at_most) {
  const std::span<char> space = a.reader.prepare(at_most);
  std::error_code ec;
  std::size_t n = 0;
  // The first read is tried without waiting: a request already there is
  // read without a trip through the scheduler or a timer. Later reads
  // take their turn among the thread's connections.
  const bool eager = a.first && a.socket->non_blocking();
  a.first = false;
  if (eager) n = a.socket->read_some(asio::buffer(space.data(), space.size()), ec);
  bool gave_room_up = false;
  if (!eager || ec == asio::error::would_block) {
    a.deadline.arm();
    a.pace.arm(a.reader.body_received());
    ec.clear();
    n = co_await a.socket->async_read_some(asio::buffer(space.data(), space.size()),
                                           asio::redirect_error(asio::use_awaitable, ec));
    gave_room_up = a.pace.stop() && n == 0;
  }
  if (gave_room_up) a.place.give_room_up();
  if (a.place.taken_back()) co_return Next::stop;
  if (a.deadline.passed()) {
    a.timed_out = true;
    co_return Next::stop;
  }
  if (ec == asio::error::eof) {
    a.reader.commit(0);
  } else if (ec) {
    a.outcome.error = platform::os_error_text(ec);
    co_return Next::fail;
  } else {
    a.reader.commit(n);
    // A request that is whole goes on to be served at once; one still
    // arriving keeps its place by arriving.
    if (!a.reader.finished()) a.place.progress(n);
    if (!a.continued && a.reader.awaits_continue()) {
      a.continued = true;
      co_await send_continue(a.socket);
    }
  }
  co_return Next::go_on;
}

asio::awaitable<ReadOutcome> read_bridge_request(const Socket& socket, ConnectionPlace& place,
                                                 const BridgeShared& shared) {
  Arrival a(socket, place, shared);
  co_await await_first_bytes(a);
  Next next = Next::go_on;
  while (!a.timed_out && !a.reader.finished() && !place.taken_back()) {
    const bool unreserved = body_unreserved(a);
    if (unreserved && a.reader.body_received() >= kBridgeBodyAllowance) {
      if (co_await reserve_body_room(a) == Next::stop) break;
    }
    if (!a.outcome.reservation && !a.buffer_room &&
        a.reader.held_after_prepare(most_to_hold(a, unreserved)) > kBridgeOwnBuffer) {
      next = co_await reserve_buffer_room(a);
      if (next == Next::stop) break;
      if (next == Next::look_again) continue;
    }
    next = co_await read_arrived(a, most_to_hold(a, unreserved));
    if (next == Next::stop || next == Next::fail) break;
  }
  a.deadline.end_phase();
  if (next == Next::fail) co_return std::move(a.outcome);
  // A connection taken back while its request was still incomplete
  // (displaced, or the bridge stopped) ends unanswered, as a refused one
  // does, even when its deadline passed at the same moment.
  if (!place.enter(Stage::serving)) {
    a.outcome.error = std::string(place.taken_back_reason());
    co_return std::move(a.outcome);
  }
  if (a.timed_out) {
    a.outcome.kind = ReadOutcome::Kind::TimedOut;
    co_return std::move(a.outcome);
  }
  switch (a.reader.state()) {
    case BridgeRequestReader::State::Done:
      a.outcome.kind = ReadOutcome::Kind::Request;
      a.outcome.request = a.reader.take_request();
      break;
    case BridgeRequestReader::State::PayloadTooLarge:
      a.outcome.kind = ReadOutcome::Kind::TooLarge;
      break;
    default:
      a.outcome.error = a.reader.failure();
      break;
  }
  co_return std::move(a.outcome);
}

// Writes the answer. One that its reader does not take at once waits in the
// table as an answer (`work`: one for the token holder, which keeps its
// place); each part its reader takes is progress.
asio::awaitable<common::Status> write_bridge_response(const Socket& socket, ConnectionPlace& place,
                                                      std::uint16_t status, const json::Value& body, bool work) {
  const std::string json = bridge_response_body(status, body);
  const std::string head = bridge_response_head(status, json.size());
  place.answer_ready();
  // Head and body leave in one gathered write, which the socket's send
  // buffer nearly always takes whole without waiting; whatever it leaves
  // follows as its reader takes it.
  std::array<asio::const_buffer, 2> answer = {asio::buffer(head), asio::buffer(json)};
  std::size_t left = head.size() + json.size();
  std::error_code ec;
  bool waited = false;
  for (bool eager = socket->non_blocking(); left > 0;) {
    std::size_t sent = 0;
    if (eager) {
      sent = socket->write_some(answer, ec);
      if (ec == asio::error::would_block) {
        ec.clear();
        eager = false;
        continue;
      }
    } else {
      if (!waited && !place.enter(work ? Stage::answering_work : Stage::answering)) break;
      waited = true;
      sent = co_await socket->async_write_some(answer, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && sent > 0) place.progress(sent);
    }
    if (ec) break;
    left -= sent;
    for (asio::const_buffer& part : answer) {
      const std::size_t taken = std::min(sent, part.size());
      part += taken;
      sent -= taken;
    }
  }
  if (place.taken_back()) co_return common::make_error(std::string(place.taken_back_reason()));
  if (ec) co_return common::make_error(platform::os_error_text(ec));
  co_return common::ok_status();
}

// Stops sending, then reads and drops whatever still arrives until the peer
// closes, for at most kBridgeLingerLimit: a close with unread bytes is a reset, which
// may take the answer with it before its reader has it.
asio::awaitable<void> linger_close(const Socket& socket, ConnectionPlace& place) {
  std::error_code ec;
  socket->shutdown(tcp::socket::shutdown_send, ec);
  // Most callers have read their answer and closed by now.
  if (socket->non_blocking()) {
    if (!ec) ec = drain_arrived(*socket);
    if (ec && ec != asio::error::would_block) co_return;  // closed, or failed
  }
  ec.clear();
  if (!place.enter(Stage::lingering)) co_return;
  asio::steady_timer limit(socket->get_executor());
  limit.expires_after(kBridgeLingerLimit);
  auto draining = std::make_shared<bool>(true);
  limit.async_wait([socket, draining](std::error_code e) {
    if (e || !*draining) return;
    std::error_code ignored;
    socket->cancel(ignored);
  });
  char sink[kBridgeDrainChunk];
  while (!ec) {
    co_await socket->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  *draining = false;
  limit.cancel();
}

json::Value error_only(std::string_view text) { return json::Value(json::Object{{"error", text}}); }

asio::awaitable<common::Status> serve_one(const Socket& socket, ConnectionPlace& place, const BridgeShared& shared,
                                          const BridgeHost& host) {
  ReadOutcome read = co_await read_bridge_request(socket, place, shared);
  switch (read.kind) {
    case ReadOutcome::Kind::TimedOut: {
      const json::Value body = error_only("request timed out");
      common::Status written = co_await write_bridge_response(socket, place, 408, body, false);
      co_return written;
    }
    case ReadOutcome::Kind::TooLarge: {
      const json::Value body = error_only(kPayloadTooLargeText);
      common::Status written = co_await write_bridge_response(socket, place, 413, body, false);
      co_return written;
    }
    case ReadOutcome::Kind::Failed:
      co_return common::make_error(std::move(read.error));
    case ReadOutcome::Kind::Request:
      break;
  }
  BridgeAnswer answer = co_await route_bridge_request(read.request, host);
  common::Status written = co_await write_bridge_response(socket, place, answer.status, answer.body, answer.work);
  co_return written;
}

}  // namespace

asio::awaitable<void> handle_bridge_connection(Socket socket, ConnectionPlace place,
                                               std::shared_ptr<const BridgeShared> shared,
                                               std::shared_ptr<const BridgeHost> host) {
  common::Status outcome = common::ok_status();
  // Reads and writes are first tried without waiting (where the switch
  // fails, they wait at once).
  std::error_code mode_error;
  socket->non_blocking(true, mode_error);
  try {
    common::Status served = co_await serve_one(socket, place, *shared, *host);
    outcome = std::move(served);
  } catch (const std::exception& e) {
    outcome = common::make_error(e.what());
  }
  if (!outcome) {
    common::log::emit(common::log::Level::Debug, kBridgeLogTarget,
                      "local bridge request failed: " + outcome.error().text);
  } else {
    co_await linger_close(socket, place);
  }
  // The place goes back just before the close: a client that sees the close
  // and connects again at once then finds it free.
  place.leave();
  std::error_code ignored;
  socket->close(ignored);
}

}  // namespace agent_core
