#include "elev-helper/pipe_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "elev-helper/limits.h"
#include "main/connection_table.h"
#include "main/console_line.h"
#include "main/exchange.h"
#include "main/no_throw.h"
#include "platform/memory.h"
#include "platform/open_files.h"

namespace elev {

namespace {

// Each place holds a descriptor: never more places than the process may open
// beside what it needs for its own work.
std::size_t places_under_open_file_limit(const PipeServerConfig& config) {
  return common::places::places_for(platform::open_file_limit(), config.max_connections,
                                    kDescriptorsPerServingThread * config.serving.size());
}

// What the listeners and the exchanges of one server start share.
struct ServerState : ExchangeWatch, std::enable_shared_from_this<ServerState> {
  ServerState(std::shared_ptr<const RequestHandler> h, const PipeServerConfig& config, asio::any_io_executor m)
      : handler(std::move(h)),
        serving(config.serving),
        verbs(config.verbs),
        main(std::move(m)),
        limits{config.request_deadline, config.answer_deadline},
        table(common::places::Rules{places_under_open_file_limit(config)}),
        emptied(main),
        vacancy_waits(serving.size(), nullptr) {
    emptied.expires_at(asio::steady_timer::time_point::max());
  }

  void progress(Connection& c, std::size_t bytes) override { table.progress(c, bytes, Clock::now()); }
  bool enter(Connection& c, Stage stage) override {
    if (table.enter(c, stage, Clock::now())) return true;
    c.taken_back = true;
    return false;
  }
  bool stopping() const override { return ending; }
  void ended(Connection& c, ExchangeEnd end) override;

  std::shared_ptr<const RequestHandler> handler;
  std::vector<WorkerExecutor> serving;
  WorkerExecutor verbs;
  asio::any_io_executor main;  // the server's own context, which starts and stops the listeners
  ExchangeLimits limits;
  ConnectionTable table;
  std::atomic<bool> ending{false};
  // A burst of failures is logged by its first, whichever listener meets it.
  std::atomic<bool> accept_failing{false};
  // What was answered, and refused, once the server was ending.
  std::atomic<std::size_t> answered_at_end{0};
  std::atomic<std::size_t> refused_at_end{0};
  asio::steady_timer emptied;  // on `main`: woken when an ending server's last place frees
  // Each serving thread's accept loop's wait for a place, while the loop
  // runs: read and written on that thread alone. The timer is the loop's own,
  // so it never outlives the thread's context.
  std::vector<asio::steady_timer*> vacancy_waits;
};

// The table's word to wake the waiting newcomers and to give memory back,
// acted on by the server. Set before any loop runs.
void follow_table(const std::shared_ptr<ServerState>& server) {
  const std::weak_ptr<ServerState> weak = server;
  server->table.on_vacancy([weak] {
    auto s = weak.lock();
    if (!s) return;
    for (std::size_t i = 0; i < s->serving.size(); ++i) {
      asio::post(s->serving[i], [weak, i] {
        if (auto s = weak.lock(); s && s->vacancy_waits[i] != nullptr) s->vacancy_waits[i]->cancel();
      });
    }
  });
  server->table.on_give_back([weak] {
    auto s = weak.lock();
    if (!s) return;
    platform::give_back_free_memory({s->serving.begin(), s->serving.end()}, common::places::kGiveBackDelay, [weak] {
      if (auto s = weak.lock()) s->table.memory_given_back();
    });
  });
}

void ServerState::ended(Connection& c, ExchangeEnd end) {
  if (ending) {
    if (end == ExchangeEnd::answered) ++answered_at_end;
    if (end == ExchangeEnd::refused_unstarted) ++refused_at_end;
  }
  if (table.leave(c)) asio::post(main, [server = shared_from_this()] { server->emptied.cancel(); });
}

// The stream belongs to its serving thread: it is closed there.
void close_on_its_executor(std::shared_ptr<Connection> c) {
  auto executor = c->stream.get_executor();
  asio::post(executor, [c = std::move(c)] {
    std::error_code ignored;
    c->stream.close(ignored);
  });
}

// A line for each displacement: the log's count of them is the true one.
void note_displacement(ServerState& server) {
  write_line(stderr,
             "elev closed the connection gone longest without progress: " + std::to_string(server.table.places()) +
                 " connections at once",
             "elev closed the connection gone longest without progress");
}

// A newcomer was seated after waiting `waited` in the helper, from its accept
// on, for a place. The log counts them a second at a time and tells the
// longest wait of the second.
void note_wait(Clock::duration waited) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  write_line(stderr, "elev newcomers waited in the helper for a place: longest " + std::to_string(ms) + " ms from their accept",
             "elev newcomers waited in the helper for a place", common::log_queue::Follow::within_limit,
             static_cast<std::uint64_t>(ms));
}

// A line for each newcomer turned away, of its account's kind: the log counts
// a crowd's closes a second at a time, apart from another account's.
void note_turned_away(ServerState& server, common::places::Account account) {
  const std::string kind = "elev turned away a newcomer of account " + std::to_string(account);
  write_line(stderr,
             kind + ", which holds its share of the " + std::to_string(server.table.places()) +
                 " places and has none to give way",
             kind);
}

// Closes `c` on its own thread and returns once its descriptor is free, so
// that its place is handed out, or another client accepted, only after it.
// False when the server stops meanwhile.
asio::awaitable<bool> close_and_wait(ServerState& server, std::shared_ptr<Connection> c) {
  auto executor = c->stream.get_executor();
  auto close = [c = std::move(c)]() -> asio::awaitable<void> {
    std::error_code ignored;
    c->stream.close(ignored);
    co_return;
  };
  // The accept loop's cancellation stays with the loop, since a slot is not
  // to be used from two threads.
  auto [failure] = co_await asio::co_spawn(
      executor, std::move(close),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::experimental::as_tuple(asio::use_awaitable)));
  co_return !failure && !server.ending;
}

// Gives `c` a place, displacing or waiting as the table says, or closes it
// at once when the table turns it away; the error when the server stops
// meanwhile (`c` is closed then). `vacancy_wait` is the loop's own, woken
// when a connection leaves the full table. The connection whose place `c`
// took is left in `displaced`, for the loop to close before it accepts again.
asio::awaitable<std::optional<common::Error>> find_place(ServerState& server, Connection& c,
                                                         asio::steady_timer& vacancy_wait,
                                                         std::shared_ptr<Connection>& displaced) {
  std::optional<Clock::time_point> waiting_since;
  for (;;) {
    const auto now = Clock::now();
    auto seating = server.table.seat(c, now);
    if (seating.turned_away) {
      std::error_code ignored;
      c.stream.close(ignored);
      note_turned_away(server, c.place.account);
      co_return std::nullopt;
    }
    if (seating.seated) {
      if (waiting_since) note_wait(now - *waiting_since);
      if (seating.displaced) note_displacement(server);
      displaced = std::move(seating.displaced);
      co_return std::nullopt;
    }
    if (!waiting_since) waiting_since = now;
    vacancy_wait.expires_at(seating.retry_at);
    auto [ec] = co_await vacancy_wait.async_wait(kNoThrow);
    if (ec && server.ending) {
      std::error_code ignored;
      c.stream.close(ignored);
      co_return common::make_error(ec.message());  // the server is stopping
    }
  }
}

// No descriptor is left for a client waiting to be accepted: as with a full
// table, the connection a newcomer would displace is closed, and this waits
// until its descriptor is free; with none to displace, until one may be.
// False when the server stops meanwhile.
asio::awaitable<bool> make_room_for_descriptor(ServerState& server, asio::steady_timer& vacancy_wait) {
  if (auto displaced = server.table.displace_one(Clock::now())) {
    note_displacement(server);
    co_return co_await close_and_wait(server, std::move(displaced));
  }
  vacancy_wait.expires_at(server.table.retry_at(Clock::now()));
  auto [ec] = co_await vacancy_wait.async_wait(kNoThrow);
  co_return !(ec && server.ending);
}

// The accept loop of one listener, on its serving thread. Every client it
// accepts is served on this thread too: nothing waits for another thread
// until a verb runs.
asio::awaitable<common::Error> accept_loop(platform::PipeListener listener, std::shared_ptr<ServerState> server,
                                           std::size_t thread) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  asio::steady_timer vacancy_wait(executor);
  struct Listed {
    ServerState& server;
    std::size_t thread;
    ~Listed() { server.vacancy_waits[thread] = nullptr; }
  } listed{*server, thread};
  server->vacancy_waits[thread] = &vacancy_wait;
  for (;;) {
    auto accepted = co_await listener.accept();
    if (!accepted.stream) {
      if (!accepted.transient) co_return std::move(accepted.stream).error();
      if (!server->accept_failing.exchange(true))
        write_line(stderr, "elev accept failed: " + accepted.stream.error().text + " (retrying)");
      if (accepted.out_of_descriptors) {
        if (!co_await make_room_for_descriptor(*server, vacancy_wait)) co_return common::make_error("the server is stopping");
        continue;
      }
      pause.expires_after(ACCEPT_RETRY_PAUSE);
      auto [ec] = co_await pause.async_wait(kNoThrow);
      if (ec) co_return common::make_error(ec.message());  // the server is stopping
      continue;
    }
    server->accept_failing = false;
    auto c = std::make_shared<Connection>(std::move(accepted.stream).value());
    c->place.account = platform::pipe_client_account(c->stream);
    std::shared_ptr<Connection> displaced;
    if (auto stopped = co_await find_place(*server, *c, vacancy_wait, displaced)) co_return std::move(*stopped);
    if (!c->stream.is_open()) continue;  // turned away: the next may be another account's
    // Its reads, its handler and its reply in one task on this thread; it
    // runs until its first wait before this loop accepts again.
    asio::co_spawn(executor, run_exchange(std::move(c), server->handler, server->limits, server->verbs, server),
                   asio::detached);
    // The descriptor of the connection it displaced is free before another
    // is accepted: a crowd that turns places over never holds more
    // descriptors than there are places, and what the verbs need stays free.
    if (displaced && !co_await close_and_wait(*server, std::move(displaced)))
      co_return common::make_error("the server is stopping");
  }
}

// Nothing is accepted any more. Connections still waiting for their request
// are closed; the others end in order: a running verb finishes and its answer
// is written, one not yet started is refused. Returns when all have ended.
asio::awaitable<void> finish_in_order(ServerState& server) {
  auto stopped = server.table.stop();
  for (auto& c : stopped.taken_back) close_on_its_executor(std::move(c));
  // The last exchange to end wakes this; none can end between the look at
  // the count and the wait, which both run on this context.
  while (!stopped.empty && server.table.live() > 0) {
    co_await server.emptied.async_wait(kNoThrow);
    server.emptied.expires_at(asio::steady_timer::time_point::max());
  }
  const std::size_t answered = server.answered_at_end;
  const std::size_t refused = server.refused_at_end;
  if (answered + refused > 0)
    write_line(stderr,
               "elev stop: answered " + std::to_string(answered) + " requests in progress, refused " +
                   std::to_string(refused) + " whose verb had not started",
               "elev stop");
}

// The accept loops of one start, seen from the I/O context that started
// them: how many still run, how to stop each, and the first failure.
struct Loops {
  Loops(const asio::any_io_executor& main, std::size_t n) : stops(n), wake(main) {}
  std::vector<asio::cancellation_signal> stops;
  std::size_t running = 0;
  std::optional<common::Error> first_end;
  asio::steady_timer wake;
};

}  // namespace

asio::awaitable<common::Error> serve_elevation_pipe(std::string key_hex, PipeServerConfig config) {
  auto key = elevation::parse_verification_key(key_hex);
  if (!key) co_return std::move(key).error();
  if (config.serving.empty()) co_return common::make_error("no thread to serve the pipe on");
  auto handler = std::make_shared<const RequestHandler>(
      config.make_handler(std::make_shared<const elevation::VerificationKey>(std::move(key).value())));

  // One listener per serving thread, all of the same pipe.
  std::vector<platform::PipeListener> listeners;
  auto first = platform::PipeListener::open(config.serving.front(), config.pipe_name, kElevPipeSddl);
  if (!first) co_return std::move(first).error();
  listeners.push_back(std::move(first).value());
  for (std::size_t i = 1; i < config.serving.size(); ++i) {
    auto more = listeners.front().another(config.serving[i]);
    if (!more) co_return std::move(more).error();
    listeners.push_back(std::move(more).value());
  }
  write_line(stderr, "kx-elev-helper listening on " + config.pipe_name);

  auto main = co_await asio::this_coro::executor;
  auto server = std::make_shared<ServerState>(std::move(handler), config, main);
  follow_table(server);
  auto loops = std::make_shared<Loops>(main, listeners.size());
  loops->wake.expires_at(asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    ++loops->running;
    auto ended = [loops, main](std::exception_ptr failure, common::Error end) {
      asio::post(main, [loops, failure, end = std::move(end)]() mutable {
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            end = common::make_error(e.what());
          }
        }
        if (!loops->first_end) loops->first_end = std::move(end);
        --loops->running;
        loops->wake.cancel();
      });
    };
    asio::co_spawn(config.serving[i], accept_loop(std::move(listeners[i]), server, i),
                   asio::bind_cancellation_slot(loops->stops[i].slot(), std::move(ended)));
  }
  listeners.clear();

  // Woken when a loop ends (on a failure that does not pass) or when the
  // driver cancels this operation: either way the server is ending, and every
  // loop is stopped, each on its own thread. A cancelled coroutine would
  // throw at its next wait instead of waiting.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (loops->running > 0) {
    co_await loops->wake.async_wait(kNoThrow);
    if (loops->running > 0 && !server->ending.exchange(true)) {
      for (std::size_t i = 0; i < config.serving.size(); ++i)
        asio::post(config.serving[i], [loops, i] { loops->stops[i].emit(asio::cancellation_type::terminal); });
    }
    loops->wake.expires_at(asio::steady_timer::time_point::max());
  }
  server->ending = true;
  co_await finish_in_order(*server);
  co_return std::move(*loops->first_end);
}

}  // namespace elev
