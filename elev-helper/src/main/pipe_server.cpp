#include "elev-helper/pipe_server.h"

#include <atomic>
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

#include "main/console_line.h"
#include "main/no_throw.h"
#include "platform/memory.h"

namespace elev {

namespace {


// After this many connections at once, the heap gives its free memory back
// when the last of them has gone.
constexpr std::size_t kCrowdSize = 64;

// What the listeners of one server start share.
struct Serving {
  Serving(std::shared_ptr<const RequestHandler> h, WorkerExecutor v, const PipeServerConfig& config)
      : handler(std::move(h)), verbs(v), deadline(config.request_deadline), max_connections(config.max_connections) {}
  std::shared_ptr<const RequestHandler> handler;
  WorkerExecutor verbs;
  std::chrono::milliseconds deadline;
  std::size_t max_connections;
  std::atomic<std::size_t> live{0};
  std::atomic<bool> crowded{false};
  // A burst of failures, or of refused connections, is logged by its first,
  // whichever listener meets it.
  std::atomic<bool> accept_failing{false};
  std::atomic<bool> over_limit{false};
};

// One connection, counted until its exchange is over. The place is given up
// before the stream closes, so a client that saw its answer end can connect
// again at once without finding its old place still taken.
asio::awaitable<void> serve_connection(platform::PipeStream stream, std::shared_ptr<Serving> all) {
  struct Place {
    Serving& all;
    bool held = true;
    void leave() {
      if (!std::exchange(held, false)) return;
      if (all.live.fetch_sub(1) == 1 && all.crowded.exchange(false)) platform::release_free_memory();
    }
    ~Place() { leave(); }
  } place{*all};
  co_await handle_pipe_connection(std::move(stream), all->handler, all->deadline, all->verbs, [&place] { place.leave(); });
}

// Counts a new connection unless the cap is reached; how many there were.
std::optional<std::size_t> enter(Serving& all) {
  std::size_t live = all.live.load();
  do {
    if (live >= all.max_connections) return std::nullopt;
  } while (!all.live.compare_exchange_weak(live, live + 1));
  return live;
}

// The accept loop of one listener, on its serving thread. Every client it
// accepts is served on this thread too: nothing waits for another thread
// until a verb runs.
asio::awaitable<common::Error> accept_loop(platform::PipeListener listener, std::shared_ptr<Serving> all) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    auto accepted = co_await listener.accept();
    if (!accepted.stream) {
      if (!accepted.transient) co_return std::move(accepted.stream).error();
      if (!all->accept_failing.exchange(true))
        write_line(stderr, "elev accept failed: " + accepted.stream.error().text + " (retrying)");
      pause.expires_after(ACCEPT_RETRY_PAUSE);
      auto [ec] = co_await pause.async_wait(kNoThrow);
      if (ec) co_return common::make_error(ec.message());  // the server is stopping
      continue;
    }
    all->accept_failing = false;
    platform::PipeStream stream = std::move(accepted.stream).value();
    const auto live = enter(*all);
    if (!live) {
      std::error_code ignored;
      stream.close(ignored);
      if (!all->over_limit.exchange(true))
        write_line(stderr, "elev connection refused: more than " + std::to_string(all->max_connections) +
                               " connections at once");
      continue;
    }
    all->over_limit = false;
    if (*live + 1 >= kCrowdSize) all->crowded = true;
    // Its reads, its handler and its reply in one task on this thread; it
    // runs until its first wait before this loop accepts again.
    asio::co_spawn(executor, serve_connection(std::move(stream), all), asio::detached);
  }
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
  auto first = platform::PipeListener::open(config.serving.front(), config.pipe_name, ELEV_PIPE_SDDL);
  if (!first) co_return std::move(first).error();
  listeners.push_back(std::move(first).value());
  for (std::size_t i = 1; i < config.serving.size(); ++i) {
    auto more = listeners.front().another(config.serving[i]);
    if (!more) co_return std::move(more).error();
    listeners.push_back(std::move(more).value());
  }
  write_line(stderr, "kx-elev-helper listening on " + config.pipe_name);

  auto all = std::make_shared<Serving>(std::move(handler), config.verbs, config);

  auto main = co_await asio::this_coro::executor;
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
    asio::co_spawn(config.serving[i], accept_loop(std::move(listeners[i]), all),
                   asio::bind_cancellation_slot(loops->stops[i].slot(), std::move(ended)));
  }
  listeners.clear();

  // Woken when a loop ends (on a failure that does not pass) or when the
  // driver cancels this operation: either way every loop is stopped, each on
  // its own thread, and this returns once all are gone with their listeners.
  // A cancelled coroutine would throw at its next wait instead of waiting.
  co_await asio::this_coro::throw_if_cancelled(false);
  bool stopping = false;
  while (loops->running > 0) {
    co_await loops->wake.async_wait(kNoThrow);
    if (loops->running > 0 && !std::exchange(stopping, true)) {
      for (std::size_t i = 0; i < config.serving.size(); ++i)
        asio::post(config.serving[i], [loops, i] { loops->stops[i].emit(asio::cancellation_type::terminal); });
    }
    loops->wake.expires_at(asio::steady_timer::time_point::max());
  }
  co_return std::move(*loops->first_end);
}

}  // namespace elev
