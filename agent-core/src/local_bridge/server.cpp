#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "agent-core/bridge_server.h"
#include "agent-core/bridge_token.h"
#include "agent-core/socket_address.h"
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

using Vacancy = ConnectionTable::Vacancy;

// One listening socket and the loop accepting on it. Its acceptor and timers
// are used on its own executor alone (a thread of its own, or a strand), so
// the stop poll may close the acceptor while an accept is pending.
struct Listener {
  explicit Listener(tcp::acceptor a)
      : executor(a.get_executor()), acceptor(std::move(a)), stop_poll(executor), vacancy_wait(executor) {}
  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  asio::steady_timer stop_poll;
  // A wait for a place, woken when a connection leaves the full table.
  asio::steady_timer vacancy_wait;
  bool done = false;
};

// Each displacement posts its line: the log folds a second's lines into one
// with their count, so the count is the true one.
void note_displacement(std::size_t places) {
  log::warn(kBridgeLogTarget, "local bridge closed the connection gone longest without progress: " +
                                  std::to_string(places) + " connections at once");
}

// As for a displacement: one line a second, with the true count.
void note_turned_away(std::size_t places) {
  log::warn(kBridgeLogTarget, "local bridge closed a newcomer whose account holds its share of the " +
                                  std::to_string(places) + " places and has none to give way");
}

// A newcomer was seated that the listener had held back, in the system's
// queue, for want of a place; the hold has lasted `held` (when the newcomer
// came into the queue is the system's to know: it waited at most that). The
// log counts them a second at a time and tells the longest hold.
void note_wait(ConnectionTable::Clock::duration held) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
  log::emit_measure(log::Level::Warn, kBridgeLogTarget,
                    "local bridge newcomers waited for a place: held back for up to " + std::to_string(ms) + " ms",
                    "local bridge newcomers waited for a place", static_cast<std::uint64_t>(ms));
}

// What the accept loops share; each runs on its listener's executor.
struct Listening {
  StopFlag stop;
  // A loop that failed ends the others as the flag would.
  std::atomic<bool> failed{false};
  std::shared_ptr<BridgeShared> shared;
  std::shared_ptr<const BridgeHost> host;
  // Where a connection's own strand is made when the host gives no threads.
  asio::any_io_executor origin;
  // A system that cannot spread a port's connections over several sockets
  // gave one listener for all the I/O threads: it hands each connection on
  // to them in turn.
  bool one_listener_for_all_threads = false;

  bool stopping() const { return stop->load() || failed.load(); }
};

// Checks the flag every common::places::kStopPoll and closes the listener
// once it is set. The accept stays pending across polls, so a connection
// accepted as the flag is set is still delivered (and served) rather than
// lost to a cancelled wait.
asio::awaitable<void> poll_stop_flag(std::shared_ptr<const Listening> listening, std::shared_ptr<Listener> listener) {
  while (!listener->done) {
    listener->stop_poll.expires_after(common::places::kStopPoll);
    std::error_code ec;
    co_await listener->stop_poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (listener->done) break;
    if (listening->stopping()) {
      std::error_code ignored;
      listener->acceptor.close(ignored);
      break;
    }
  }
}

// While every place holds a connection making progress (or one still within
// its grace), newcomers stay in the system's queue rather than being closed:
// they are served in turn. The wait is the table's rule (woken by a leave
// from the full table, or by `retry_at`). None: the listener is to stop. `held_back`: since when newcomers have
// been held back, once the listener had to wait.
asio::awaitable<Vacancy> wait_for_vacancy(const Listening& listening, Listener& listener,
                                          std::optional<ConnectionTable::Clock::time_point>& held_back) {
  for (;;) {
    if (listening.stopping()) co_return Vacancy::none;
    ConnectionTable::Clock::time_point retry_at{};
    const Vacancy vacancy = listening.shared->table->vacancy(&retry_at);
    if (vacancy != Vacancy::none) co_return vacancy;
    if (!held_back) held_back = ConnectionTable::Clock::now();
    listener.vacancy_wait.expires_at(retry_at);
    std::error_code ignored;
    co_await listener.vacancy_wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// After a wait for a vacancy: the next newcomer already in the system's
// queue, which the wait held back; none when the queue is empty.
std::optional<tcp::socket> queued_newcomer(tcp::acceptor& acceptor, const asio::any_io_executor& executor) {
  std::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) return std::nullopt;
  tcp::socket newcomer = acceptor.accept(executor, ec);
  std::error_code ignored;
  acceptor.non_blocking(false, ignored);
  if (ec) return std::nullopt;  // nobody, or a failure the next accept meets again
  newcomer.non_blocking(false, ignored);
  return newcomer;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listening> listening, std::shared_ptr<Listener> listener) {
  const auto& connection_executors = listening->host->connection_executors;
  std::size_t next = 0;
  ConnectionTable& table = *listening->shared->table;
  asio::co_spawn(listener->executor, poll_stop_flag(listening, listener), asio::detached);
  // Since when newcomers have been held back: from the listener's first wait
  // for a vacancy until it finds its queue empty.
  std::optional<ConnectionTable::Clock::time_point> held_back;
  for (;;) {
    if (co_await wait_for_vacancy(*listening, *listener, held_back) == Vacancy::none) break;
    // Those already put out are closed before more come in: their
    // descriptors and buffers would otherwise pile up behind a flood.
    while (table.closes_pending() > kBridgeClosesPendingMost && !listening->stopping()) {
      listener->vacancy_wait.expires_after(kBridgeClosesPendingPoll);
      std::error_code ignored;
      co_await listener->vacancy_wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::error_code ec;
    // A connection's handlers never run at once: its executor is driven by
    // one thread, or else it is a strand of its own. Where every thread
    // listens, a connection stays on the thread that accepted it.
    asio::any_io_executor executor =
        connection_executors.empty() ? asio::any_io_executor(asio::make_strand(listening->origin))
        : listening->one_listener_for_all_threads ? connection_executors[next++ % connection_executors.size()]
                                                  : listener->executor;
    std::optional<tcp::socket> queued;
    if (held_back) queued = queued_newcomer(listener->acceptor, executor);
    if (!queued) held_back.reset();
    tcp::socket accepted(executor);
    if (queued)
      accepted = std::move(*queued);
    else
      accepted = co_await listener->acceptor.async_accept(executor, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!listener->acceptor.is_open()) break;
      log::emit(log::Level::Debug, kBridgeLogTarget, "local bridge accept error: " + platform::os_error_text(ec));
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // Out of descriptors: as a full table, the connection gone longest
        // without progress gives way, and the listener looks again shortly
        // rather than spinning on the same failure.
        if (auto displaced = table.displace_one()) {
          note_displacement(table.places());
          close_taken_back(table, displaced);
        }
        listener->vacancy_wait.expires_after(common::places::kSeatRetryInterval);
        std::error_code ignored;
        co_await listener->vacancy_wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    ConnectionTable::Seating seating = table.seat(executor, socket);
    // The vacancy seen before the accept went to another listener's newcomer
    // meanwhile, or the connection it would displace made progress: this one
    // waits for a vacancy, as it would have in the system's queue. It is never
    // closed unanswered for want of a place, unless its account is at its
    // share while another's caller may be behind it in that queue.
    while (!seating.place && !seating.turned_away) {
      if (!held_back) held_back = ConnectionTable::Clock::now();
      if (co_await wait_for_vacancy(*listening, *listener, held_back) == Vacancy::none) break;
      seating = table.seat(executor, socket);
    }
    if (seating.displaced) {
      note_displacement(table.places());
      close_taken_back(table, seating.displaced);
    }
    if (seating.turned_away) {
      note_turned_away(table.places());
      std::error_code ignored;
      socket->close(ignored);
      continue;
    }
    if (!seating.place) {
      std::error_code ignored;
      socket->close(ignored);
      break;
    }
    if (held_back) note_wait(ConnectionTable::Clock::now() - *held_back);
    auto task =
        handle_bridge_connection(std::move(socket), std::move(seating.place), listening->shared, listening->host);
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
  listener->done = true;
  listener->stop_poll.cancel();
  std::error_code ignored;
  listener->acceptor.close(ignored);
}

// Each accept loop reports its end here, with its exception if it threw.
using LoopEnds = asio::experimental::concurrent_channel<void(std::error_code, std::exception_ptr)>;

}  // namespace

common::Result<tcp::endpoint> parse_bridge_bind(std::string_view text) {
  const std::optional<SocketAddress> a = parse_socket_address(text);
  if (!a) return common::make_error("invalid socket address syntax");
  if (!a->is_v6) {
    return tcp::endpoint(asio::ip::address_v4({a->bytes[0], a->bytes[1], a->bytes[2], a->bytes[3]}), a->port);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(std::begin(a->bytes), std::end(a->bytes), bytes.begin());
  return tcp::endpoint(asio::ip::address_v6(bytes), a->port);
}

asio::awaitable<common::Status> serve_local_bridge(StopFlag stop, std::shared_ptr<const BridgeHost> host) {
  publish_bridge_stop_flag(stop);
  // Request bodies of up to 2 MiB arrive in bursts: their memory goes back
  // when they are done with, not after the next burst.
  platform::return_large_blocks_at_once();
  const std::string bind_text = platform::get_env(kLocalBridgeBindVar).value_or(std::string());

  auto executor = co_await asio::this_coro::executor;
  // Each I/O thread listens for the connections it serves; without them,
  // one listener on a strand. A group of listeners admits no socket of
  // another user beside them; one of the same user that asks to join could,
  // but such a process can read the token from the broker's memory and the
  // pairing file anyway.
  const auto& connection_executors = host->connection_executors;
  const std::vector<asio::any_io_executor> listener_executors =
      connection_executors.empty() ? std::vector<asio::any_io_executor>{asio::make_strand(executor)}
                                   : connection_executors;
  auto endpoint = parse_bridge_bind(bind_text);
  auto acceptors = endpoint ? platform::listen_exclusive_group(listener_executors, *endpoint)
                            : common::Result<std::vector<tcp::acceptor>>(std::move(endpoint).error());
  if (!acceptors) {
    log::warn(kBridgeLogTarget, "local desktop-agent bridge: bind " + bind_text + " failed (" +
                                    acceptors.error().text + "); plugin\u2194CU escalation disabled");
    co_return common::wrap_error("local desktop-agent bridge: bind " + bind_text + " failed", acceptors.error());
  }
  if (!load_pairing_token()) {
    log::warn(kBridgeLogTarget,
              "local desktop-agent bridge: no paired extension token \u2014 POST operations are disabled until the "
              "pinned extension pairs this Windows user");
  }
  log::info(kBridgeLogTarget, "local desktop-agent bridge on http://" + bind_text + " (plugin\u2194CU escalation)");

  auto listening = std::make_shared<Listening>();
  listening->stop = stop;
  listening->shared = std::make_shared<BridgeShared>(bridge_places(host->places, listener_executors.size()),
                                                     host->open_connections);
  listening->one_listener_for_all_threads = acceptors->size() < connection_executors.size();
  listening->host = std::move(host);
  listening->origin = executor;
  std::vector<std::shared_ptr<Listener>> listeners;
  for (auto& acceptor : *acceptors) listeners.push_back(std::make_shared<Listener>(std::move(acceptor)));
  std::vector<std::weak_ptr<Listener>> to_wake(listeners.begin(), listeners.end());
  listening->shared->table->on_give_back(
      [listener_executors, weak = std::weak_ptr<ConnectionTable>(listening->shared->table)] {
        platform::give_back_free_memory(listener_executors, common::places::kGiveBackDelay, [weak] {
          if (auto table = weak.lock()) table->memory_given_back();
        });
      });
  listening->shared->table->on_vacancy([to_wake] {
    for (const auto& weak : to_wake) {
      if (auto l = weak.lock()) asio::post(l->executor, [l] { l->vacancy_wait.cancel(); });
    }
  });
  auto ends = std::make_shared<LoopEnds>(executor, listeners.size());
  for (auto& listener : listeners) {
    asio::co_spawn(listener->executor, accept_loop(listening, listener), [listening, ends](std::exception_ptr failure) {
      if (failure) listening->failed = true;
      ends->try_send(std::error_code(), failure);
    });
  }
  listeners.clear();
  std::exception_ptr first_failure;
  for (std::size_t ended = 0; ended < to_wake.size(); ++ended) {
    std::exception_ptr failure = co_await ends->async_receive(asio::use_awaitable);
    if (failure && !first_failure) first_failure = failure;
  }
  listening->shared->table->on_vacancy({});
  listening->shared->table->on_give_back({});
  // Connections still reading end now; those being served are answered
  // within the end limit of their answer, while the host's runtime waits.
  listening->shared->table->stop();
  if (first_failure) std::rethrow_exception(first_failure);
  co_return common::ok_status();
}

}  // namespace agent_core
