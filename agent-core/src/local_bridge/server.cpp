#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

#include "agent-core/bridge_server.h"
#include "agent-core/bridge_token.h"
#include "common/log.h"
#include "common/text.h"
#include "local_bridge/connection.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "platform/tcp_listener.h"

namespace agent_core {

using asio::ip::tcp;
namespace log = common::log;

namespace {

// As often as a connection just accepted may become one to displace.
constexpr std::chrono::milliseconds kRoomPoll = kBridgeFirstReadGrace / 2;

// The listener and its stop poll share one strand, so the poll may close the
// listener while an accept is pending.
struct Listener {
  explicit Listener(asio::strand<asio::any_io_executor> s) : strand(s), acceptor(s), poll(s), room(s) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  asio::steady_timer poll;
  // Woken when a connection's place frees.
  asio::steady_timer room;
  StopFlag stop;
  bool done = false;
};

// Checks the flag every 500 ms and closes the listener once it is set. The
// accept stays pending across polls, so a connection accepted as the flag is
// set is still delivered (and served) rather than lost to a cancelled wait.
asio::awaitable<void> poll_stop_flag(std::shared_ptr<Listener> listener) {
  while (!listener->done) {
    listener->poll.expires_after(kBridgeStopPoll);
    std::error_code ec;
    co_await listener->poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (listener->done) break;
    if (listener->stop->load()) {
      std::error_code ignored;
      listener->acceptor.close(ignored);
      break;
    }
  }
}

// A burst of refused or displaced connections is logged by its first; the
// burst ends when a newcomer finds a free place.
struct CrowdLog {
  bool refusing = false;
  bool displacing = false;

  void admitted(const ConnectionTable::Admission& admission) {
    if (!admission.crowded) {
      refusing = displacing = false;
      return;
    }
    const std::string limit = std::to_string(kBridgeConnectionPermits);
    if (!admission.place) {
      if (!std::exchange(refusing, true)) {
        log::warn(kBridgeLogTarget, "local bridge connection refused: all " + limit +
                                        " connections are serving requests");
      }
    } else if (!std::exchange(displacing, true)) {
      log::warn(kBridgeLogTarget, "local bridge closed the connection waiting longest for its request: " + limit +
                                      " connections at once");
    }
  }
};

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<const BridgeHost> host) {
  auto shared = std::make_shared<BridgeShared>();
  const auto& spread = host->connection_executors;
  std::size_t next = 0;
  CrowdLog crowd;
  auto polling = poll_stop_flag(listener);
  asio::co_spawn(listener->strand, std::move(polling), asio::detached);
  shared->table->on_place_freed([weak = std::weak_ptr<Listener>(listener)] {
    if (auto l = weak.lock()) asio::post(l->strand, [l] { l->room.cancel(); });
  });
  for (;;) {
    if (listener->stop->load()) break;
    // While every place holds a request in progress, newcomers stay in the
    // system's queue rather than being closed: they are served in turn. A
    // place can also open up by a connection stalling, hence the polling.
    while (!shared->table->has_room() && !listener->stop->load()) {
      listener->room.expires_after(kRoomPoll);
      std::error_code ignored;
      co_await listener->room.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (listener->stop->load()) break;
    std::error_code ec;
    // A connection's handlers never run at once: its executor is driven by
    // one thread, or else it is a strand of its own.
    asio::any_io_executor home = spread.empty() ? asio::any_io_executor(asio::make_strand(listener->strand.get_inner_executor()))
                                                : spread[next++ % spread.size()];
    tcp::socket accepted =
        co_await listener->acceptor.async_accept(home, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!listener->acceptor.is_open()) break;
      log::emit(log::Level::Debug, kBridgeLogTarget, "local bridge accept error: " + platform::os_error_text(ec));
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    auto executor = socket->get_executor();
    ConnectionTable::Admission admission = shared->table->admit(executor, socket);
    crowd.admitted(admission);
    if (admission.displaced) close_displaced(admission.displaced);
    if (!admission.place) {
      std::error_code ignored;
      socket->close(ignored);
      continue;
    }
    auto task = handle_bridge_connection(std::move(socket), std::move(admission.place), shared, host);
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
  shared->table->on_place_freed({});
  listener->done = true;
  listener->poll.cancel();
  std::error_code ignored;
  listener->acceptor.close(ignored);
}

}  // namespace

common::Result<tcp::endpoint> parse_bridge_bind(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return common::make_error("invalid socket address syntax");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return common::make_error("invalid socket address syntax");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  const auto number = common::parse_u16(port);
  if (ec || !number || port.front() == '+' || (text.front() == '[') != address.is_v6()) {
    return common::make_error("invalid socket address syntax");
  }
  return tcp::endpoint(address, *number);
}

asio::awaitable<common::Status> serve_local_bridge(StopFlag stop, std::shared_ptr<const BridgeHost> host) {
  publish_bridge_stop_flag(stop);
  // Request bodies of up to 2 MiB arrive in bursts: their memory goes back
  // when they are done with, not after the next burst.
  platform::return_large_blocks_at_once();
  const std::string bind_text = platform::get_env(kLocalBridgeBindVar).value_or(std::string());

  auto executor = co_await asio::this_coro::executor;
  auto listener = std::make_shared<Listener>(asio::make_strand(executor));
  listener->stop = stop;
  auto endpoint = parse_bridge_bind(bind_text);
  common::Status bound = endpoint ? platform::listen_exclusive(listener->acceptor, *endpoint)
                                  : common::Status(std::move(endpoint).error());
  if (!bound) {
    log::warn(kBridgeLogTarget, "local desktop-agent bridge: bind " + bind_text + " failed (" + bound.error().text +
                                    "); plugin\u2194CU escalation disabled");
    co_return common::wrap_error("local desktop-agent bridge: bind " + bind_text + " failed", bound.error());
  }
  if (!load_pairing_token()) {
    log::warn(kBridgeLogTarget,
              "local desktop-agent bridge: no paired extension token \u2014 POST operations are disabled until the "
              "pinned extension pairs this Windows user");
  }
  log::info(kBridgeLogTarget, "local desktop-agent bridge on http://" + bind_text + " (plugin\u2194CU escalation)");
  auto accepting = accept_loop(listener, std::move(host));
  co_await asio::co_spawn(listener->strand, std::move(accepting), asio::use_awaitable);
  co_return common::ok_status();
}

}  // namespace agent_core
