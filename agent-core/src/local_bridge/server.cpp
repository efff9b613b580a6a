#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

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

using Room = ConnectionTable::Room;

// One listening socket and the loop accepting on it. Its acceptor and timers
// are used on its own executor alone (a thread of its own, or a strand), so
// the stop poll may close the acceptor while an accept is pending.
struct Listener {
  explicit Listener(tcp::acceptor a)
      : home(a.get_executor()), acceptor(std::move(a)), poll(home), room(home) {}
  asio::any_io_executor home;
  tcp::acceptor acceptor;
  asio::steady_timer poll;
  // Woken when a connection's place frees.
  asio::steady_timer room;
  bool done = false;
};

// Each displacement posts its line: the log folds a second's lines into one
// with their count, so the count is the true one.
void note_displacement(std::size_t places) {
  log::warn(kBridgeLogTarget, "local bridge closed the connection gone longest without progress: " +
                                  std::to_string(places) + " connections at once");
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
  // One listener for several threads (a system that cannot spread a port's
  // connections over sockets): it hands each connection on, in turn.
  bool hand_off = false;

  bool stopping() const { return stop->load() || failed.load(); }
};

// Checks the flag every common::places::kStopPoll and closes the listener
// once it is set. The accept stays pending across polls, so a connection
// accepted as the flag is set is still delivered (and served) rather than
// lost to a cancelled wait.
asio::awaitable<void> poll_stop_flag(std::shared_ptr<const Listening> all, std::shared_ptr<Listener> listener) {
  while (!listener->done) {
    listener->poll.expires_after(common::places::kStopPoll);
    std::error_code ec;
    co_await listener->poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (listener->done) break;
    if (all->stopping()) {
      std::error_code ignored;
      listener->acceptor.close(ignored);
      break;
    }
  }
}

// While every place holds a connection making progress (or one still within
// its grace), newcomers stay in the system's queue rather than being closed:
// they are served in turn. A place can also open up by a grace running out,
// hence the polling. None: the listener is to stop. `held_back`: since when
// newcomers have been held back, once the listener had to wait.
asio::awaitable<Room> wait_for_room(const Listening& all, Listener& listener,
                                    std::optional<ConnectionTable::Clock::time_point>& held_back) {
  for (;;) {
    if (all.stopping()) co_return Room::none;
    ConnectionTable::Clock::time_point retry_at{};
    const Room room = all.shared->table->room(&retry_at);
    if (room != Room::none) co_return room;
    if (!held_back) held_back = ConnectionTable::Clock::now();
    listener.room.expires_at(retry_at);
    std::error_code ignored;
    co_await listener.room.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// After a wait for room: the next newcomer already in the system's queue,
// which the wait held back; none when the queue is empty.
std::optional<tcp::socket> queued_newcomer(tcp::acceptor& acceptor, const asio::any_io_executor& home) {
  std::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) return std::nullopt;
  tcp::socket newcomer = acceptor.accept(home, ec);
  std::error_code ignored;
  acceptor.non_blocking(false, ignored);
  if (ec) return std::nullopt;  // nobody, or a failure the next accept meets again
  newcomer.non_blocking(false, ignored);
  return newcomer;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listening> all, std::shared_ptr<Listener> listener) {
  const auto& spread = all->host->connection_executors;
  std::size_t next = 0;
  ConnectionTable& table = *all->shared->table;
  asio::co_spawn(listener->home, poll_stop_flag(all, listener), asio::detached);
  // Since when newcomers have been held back: from the listener's first wait
  // for room until it finds its queue empty.
  std::optional<ConnectionTable::Clock::time_point> held_back;
  for (;;) {
    if (co_await wait_for_room(*all, *listener, held_back) == Room::none) break;
    std::error_code ec;
    // A connection's handlers never run at once: its executor is driven by
    // one thread, or else it is a strand of its own. Where every thread
    // listens, a connection stays on the thread that accepted it.
    asio::any_io_executor home =
        spread.empty()  ? asio::any_io_executor(asio::make_strand(all->origin))
        : all->hand_off ? spread[next++ % spread.size()]
                        : listener->home;
    std::optional<tcp::socket> queued;
    if (held_back) queued = queued_newcomer(listener->acceptor, home);
    if (!queued) held_back.reset();
    tcp::socket accepted(home);
    if (queued)
      accepted = std::move(*queued);
    else
      accepted = co_await listener->acceptor.async_accept(home, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!listener->acceptor.is_open()) break;
      log::emit(log::Level::Debug, kBridgeLogTarget, "local bridge accept error: " + platform::os_error_text(ec));
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // Out of descriptors: as a full table, the connection gone longest
        // without progress gives way, and the listener looks again shortly
        // rather than spinning on the same failure.
        if (auto displaced = table.displace_one()) {
          note_displacement(table.places());
          end_cut_connection(displaced);
        }
        listener->room.expires_after(common::places::kSeatRetryInterval);
        std::error_code ignored;
        co_await listener->room.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    auto executor = socket->get_executor();
    ConnectionTable::Admission admission = table.admit(executor, socket);
    // The room seen before the accept went to another listener's newcomer
    // meanwhile, or the connection it would displace made progress: this one
    // waits for room, as it would have in the system's queue. It is never
    // closed unanswered for want of a place.
    while (!admission.place) {
      if (!held_back) held_back = ConnectionTable::Clock::now();
      if (co_await wait_for_room(*all, *listener, held_back) == Room::none) break;
      admission = table.admit(executor, socket);
    }
    if (admission.displaced) {
      note_displacement(table.places());
      end_cut_connection(admission.displaced);
    }
    if (!admission.place) {
      std::error_code ignored;
      socket->close(ignored);
      break;
    }
    if (held_back) note_wait(ConnectionTable::Clock::now() - *held_back);
    auto task = handle_bridge_connection(std::move(socket), std::move(admission.place), all->shared, all->host);
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
  listener->done = true;
  listener->poll.cancel();
  std::error_code ignored;
  listener->acceptor.close(ignored);
}

// The reactor behind each of `homes` keeps a record for every socket it has
// served at once, for reuse, and never frees it: made in the middle of a
// crowd's own memory, such records keep a page each from going back after
// the crowd. So they are made here, together, for as many sockets as there
// are places (the process can open that many now), and then kept for reuse.
void make_socket_records(const std::vector<asio::any_io_executor>& homes, std::size_t places) {
#if !defined(ASIO_HAS_IOCP)
  std::vector<tcp::socket> records;
  records.reserve(places);
  for (std::size_t i = 0; i < places; ++i) {
    tcp::socket socket(homes[i % homes.size()]);
    std::error_code ec;
    socket.open(tcp::v4(), ec);
    if (ec) break;  // out of descriptors: as many as there are
    records.push_back(std::move(socket));
  }
#else
  // Completion ports keep no such records.
  (void)homes;
  (void)places;
#endif
}

// After a crowd: each of `homes` hands back its own heap's free top (each I/O
// thread allocates from a heap of its own, whose top only its own thread can
// trim), then the heap its free pages, and the table hears that it is done.
void give_back_memory(const std::vector<asio::any_io_executor>& homes, std::weak_ptr<ConnectionTable> weak) {
  auto left = std::make_shared<std::atomic<std::size_t>>(homes.size());
  for (const asio::any_io_executor& home : homes) {
    asio::post(home, [left, weak] {
      platform::release_thread_free_memory();
      if (left->fetch_sub(1) != 1) return;
      platform::release_free_memory();
      if (auto table = weak.lock()) table->memory_given_back();
    });
  }
}

// Each accept loop reports its end here, with its exception if it threw.
using LoopEnds = asio::experimental::concurrent_channel<void(std::error_code, std::exception_ptr)>;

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
  // Each I/O thread listens for the connections it serves; without them,
  // one listener on a strand. A group of listeners admits no socket of
  // another user beside them; one of the same user that asks to join could,
  // but such a process can read the token from the broker's memory and the
  // pairing file anyway.
  const auto& spread = host->connection_executors;
  const std::vector<asio::any_io_executor> homes =
      spread.empty() ? std::vector<asio::any_io_executor>{asio::make_strand(executor)} : spread;
  auto endpoint = parse_bridge_bind(bind_text);
  auto acceptors = endpoint ? platform::listen_exclusive_group(homes, *endpoint)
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

  auto all = std::make_shared<Listening>();
  all->stop = stop;
  all->shared = std::make_shared<BridgeShared>(bridge_places(host->places, homes.size()),
                                                 host->open_connections);
  make_socket_records(homes, all->shared->table->places());
  all->hand_off = acceptors->size() < spread.size();
  all->host = std::move(host);
  all->origin = executor;
  std::vector<std::shared_ptr<Listener>> listeners;
  for (auto& acceptor : *acceptors) listeners.push_back(std::make_shared<Listener>(std::move(acceptor)));
  std::vector<std::weak_ptr<Listener>> waking(listeners.begin(), listeners.end());
  all->shared->table->on_crowd_gone(
      [homes, weak = std::weak_ptr<ConnectionTable>(all->shared->table)] { give_back_memory(homes, weak); });
  all->shared->table->on_place_freed([waking] {
    for (const auto& weak : waking) {
      if (auto l = weak.lock()) asio::post(l->home, [l] { l->room.cancel(); });
    }
  });
  auto ends = std::make_shared<LoopEnds>(executor, listeners.size());
  for (auto& listener : listeners) {
    asio::co_spawn(listener->home, accept_loop(all, listener), [all, ends](std::exception_ptr failure) {
      if (failure) all->failed = true;
      ends->try_send(std::error_code(), failure);
    });
  }
  listeners.clear();
  std::exception_ptr first_failure;
  for (std::size_t ended = 0; ended < waking.size(); ++ended) {
    std::exception_ptr failure = co_await ends->async_receive(asio::use_awaitable);
    if (failure && !first_failure) first_failure = failure;
  }
  all->shared->table->on_place_freed({});
  all->shared->table->on_crowd_gone({});
  // Connections still reading end now; those being served are answered
  // within the end limit of their answer, while the host's runtime waits.
  all->shared->table->close();
  if (first_failure) std::rethrow_exception(first_failure);
  co_return common::ok_status();
}

}  // namespace agent_core
