#include "local_bridge/connection.h"

#include <array>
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
#include "platform/os_error.h"

namespace agent_core {

namespace json = common::json;
using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

namespace {

struct ReadOutcome {
  enum class Kind { Request, TimedOut, TooLarge, Failed } kind = Kind::Failed;
  // Declared before the request, so the body is freed before its bytes are
  // given back to the budget.
  BodyReservation reservation;
  BridgeRequest request;
  std::string error;
  // Request bytes may still be on their way: drain before closing, or the
  // peer's stack resets the connection and drops the answer.
  bool linger = false;
};

// Cancels the socket's reads when the deadline passes while still reading.
// Runs on the connection's strand, like the reading itself.
struct ReadDeadline {
  bool reading = true;
  bool expired = false;
};

// A body larger than a connection's allowance is read only once its bytes are
// reserved. Ends without a reservation when the connection was displaced.
asio::awaitable<void> reserve_body(const Socket& socket, ConnectionPlace& place, BodyBudget& budget,
                                   std::uint64_t declared, BodyReservation& reservation) {
  auto wait = budget.request(socket->get_executor(), static_cast<std::size_t>(declared));
  if (!budget.granted(*wait)) {
    place.waiting_for(wait);
    std::error_code ec;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    place.waiting_for(nullptr);
  }
  reservation = budget.settle(wait);
}

asio::awaitable<ReadOutcome> read_bridge_request(const Socket& socket, ConnectionPlace& place, BodyBudget& budget) {
  auto state = std::make_shared<ReadDeadline>();
  asio::steady_timer deadline(socket->get_executor());
  auto arm = [&deadline, socket, state](asio::steady_timer::duration left) {
    deadline.expires_after(left);
    deadline.async_wait([socket, state](std::error_code ec) {
      if (ec || !state->reading) return;
      state->expired = true;
      std::error_code ignored;
      socket->cancel(ignored);
    });
  };
  arm(kBridgeReadDeadline);

  // Bodies that no route reads are dropped as they arrive.
  BridgeRequestReader reader(BridgeRequestReader::Keep::PostObjects);
  ReadOutcome outcome;
  while (!reader.finished()) {
    if (place.displaced()) break;
    if (reader.keeping_body() && !outcome.reservation && reader.declared_length() > kBridgeBodyAllowance) {
      // The deadline is the peer's to send in: waiting for its turn does not
      // count against it.
      const auto left = deadline.expiry() - asio::steady_timer::clock_type::now();
      deadline.cancel();
      co_await reserve_body(socket, place, budget, reader.declared_length(), outcome.reservation);
      if (place.displaced() || !outcome.reservation) break;
      arm(left);
    }
    const std::span<char> space = reader.prepare();
    place.started_reading();
    std::error_code ec;
    const std::size_t n = co_await socket->async_read_some(asio::buffer(space.data(), space.size()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (state->expired) {
      outcome.kind = ReadOutcome::Kind::TimedOut;
      outcome.linger = reader.received_any() || n > 0;
      co_return outcome;
    }
    if (ec == asio::error::eof) {
      reader.commit(0);
    } else if (ec) {
      state->reading = false;
      deadline.cancel();
      outcome.error = platform::os_error_text(ec);
      co_return outcome;
    } else {
      reader.commit(n);
    }
    if (reader.state() == BridgeRequestReader::State::Body) place.body_progressed();
  }
  state->reading = false;
  deadline.cancel();
  // A connection displaced while its request was still incomplete ends
  // unanswered, as a refused one does.
  if (!place.start_serving()) {
    outcome.error = "displaced by a newer connection";
    co_return outcome;
  }
  switch (reader.state()) {
    case BridgeRequestReader::State::Done:
      outcome.kind = ReadOutcome::Kind::Request;
      outcome.linger = reader.discarded_extra();
      outcome.request = reader.take_request();
      break;
    case BridgeRequestReader::State::PayloadTooLarge:
      outcome.kind = ReadOutcome::Kind::TooLarge;
      outcome.linger = true;
      break;
    default:
      outcome.error = reader.failure();
      break;
  }
  co_return outcome;
}

asio::awaitable<common::Status> write_bridge_response(const Socket& socket, std::uint16_t status,
                                                      const json::Value& body) {
  const std::string json = bridge_response_body(status, body);
  const std::string head = bridge_response_head(status, json.size());
  // Head and body leave in one gathered write.
  const std::array<asio::const_buffer, 2> answer = {asio::buffer(head), asio::buffer(json)};
  std::error_code ec;
  co_await asio::async_write(*socket, answer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return common::make_error(platform::os_error_text(ec));
  co_return common::ok_status();
}

// Stops sending, then reads and drops whatever still arrives for at most a
// second, so the answer is not lost to a reset caused by unread bytes.
asio::awaitable<void> linger_close(const Socket& socket) {
  std::error_code ec;
  socket->shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(socket->get_executor());
  limit.expires_after(kBridgeLingerLimit);
  auto draining = std::make_shared<bool>(true);
  limit.async_wait([socket, draining](std::error_code e) {
    if (e || !*draining) return;
    std::error_code ignored;
    socket->cancel(ignored);
  });
  char sink[4096];
  while (!ec) {
    co_await socket->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  *draining = false;
  limit.cancel();
}

json::Value error_only(std::string_view text) { return json::Value(json::Object{{"error", text}}); }

asio::awaitable<common::Status> serve_one(const Socket& socket, ConnectionPlace& place, BodyBudget& budget,
                                          const BridgeHost& host, bool& linger) {
  ReadOutcome read = co_await read_bridge_request(socket, place, budget);
  linger = read.linger;
  switch (read.kind) {
    case ReadOutcome::Kind::TimedOut: {
      const json::Value body = error_only("request timed out");
      common::Status written = co_await write_bridge_response(socket, 408, body);
      co_return written;
    }
    case ReadOutcome::Kind::TooLarge: {
      const json::Value body = error_only(kPayloadTooLargeText);
      common::Status written = co_await write_bridge_response(socket, 413, body);
      co_return written;
    }
    case ReadOutcome::Kind::Failed:
      co_return common::make_error(std::move(read.error));
    case ReadOutcome::Kind::Request:
      break;
  }
  BridgeAnswer answer = co_await route_bridge_request(read.request, host);
  common::Status written = co_await write_bridge_response(socket, answer.status, answer.body);
  co_return written;
}

}  // namespace

asio::awaitable<void> handle_bridge_connection(Socket socket, ConnectionPlace place,
                                               std::shared_ptr<const BridgeShared> shared,
                                               std::shared_ptr<const BridgeHost> host) {
  bool linger = false;
  common::Status outcome = common::ok_status();
  try {
    common::Status served = co_await serve_one(socket, place, *shared->budget, *host, linger);
    outcome = std::move(served);
  } catch (const std::exception& e) {
    outcome = common::make_error(e.what());
  }
  if (!outcome) {
    common::log::emit(common::log::Level::Debug, kBridgeLogTarget,
                      "local bridge request failed: " + outcome.error().text);
  } else {
    // Bytes past the body that arrived while the request was served would
    // make the close a reset, which may take the answer with it.
    std::error_code ec;
    if (!linger && socket->available(ec) > 0 && !ec) linger = true;
    if (linger) {
      place.start_draining();
      co_await linger_close(socket);
    }
  }
  // The place goes back just before the close: a client that sees the close
  // and connects again at once then finds it free.
  place.release();
  std::error_code ignored;
  socket->close(ignored);
}

}  // namespace agent_core
