#include "elev-helper/pipe_server.h"

#include <atomic>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "main/console_line.h"
#include "platform/memory.h"

namespace elev {

namespace {

// After this many connections at once, the heap gives its free memory back
// when the last of them has gone.
constexpr std::size_t kCrowdSize = 64;

struct Connections {
  std::atomic<std::size_t> live{0};
  std::atomic<bool> crowded{false};
};

// One connection, counted while it lives.
asio::awaitable<void> serve_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                       std::chrono::milliseconds deadline, std::shared_ptr<Connections> all) {
  struct Leave {
    Connections& all;
    ~Leave() {
      if (all.live.fetch_sub(1) == 1 && all.crowded.exchange(false)) platform::release_free_memory();
    }
  } leave{*all};
  co_await handle_pipe_connection(std::move(stream), std::move(handler), deadline);
}

}  // namespace

asio::awaitable<common::Error> serve_elevation_pipe(std::string key_hex, PipeServerConfig config) {
  auto key = elevation::parse_verification_key(key_hex);
  if (!key) co_return std::move(key).error();
  auto handler = std::make_shared<const RequestHandler>(
      config.make_handler(std::make_shared<const elevation::VerificationKey>(std::move(key).value())));

  auto executor = co_await asio::this_coro::executor;
  auto listener = platform::PipeListener::open(executor, config.workers, config.pipe_name, ELEV_PIPE_SDDL);
  if (!listener) co_return std::move(listener).error();
  write_line(stderr, "kx-elev-helper listening on " + config.pipe_name);

  auto connections = std::make_shared<Connections>();
  asio::steady_timer pause(executor);
  // A burst of failures, or of refused connections, is logged by its first.
  bool accept_failing = false;
  bool over_limit = false;
  for (;;) {
    auto accepted = co_await listener->accept();
    if (!accepted.stream) {
      if (!accepted.transient) co_return std::move(accepted.stream).error();
      if (!std::exchange(accept_failing, true))
        write_line(stderr, "elev accept failed: " + accepted.stream.error().text + " (retrying)");
      pause.expires_after(ACCEPT_RETRY_PAUSE);
      auto [ec] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return common::make_error(ec.message());  // cancelled by the driver
      continue;
    }
    accept_failing = false;
    platform::PipeStream stream = std::move(accepted.stream).value();
    const std::size_t live = connections->live.load();
    if (live >= config.max_connections) {
      std::error_code ignored;
      stream.close(ignored);
      if (!std::exchange(over_limit, true))
        write_line(stderr, "elev connection refused: more than " + std::to_string(config.max_connections) +
                               " connections at once");
      continue;
    }
    over_limit = false;
    connections->live.fetch_add(1);
    if (live + 1 >= kCrowdSize) connections->crowded = true;
    // Each connection is served on a worker, its reads, its verb and its
    // reply in one task, serialised with its deadline by a strand.
    // The task's state is allocated on the worker too, apart from what the
    // runtime keeps for good on this thread, so that it can all be given
    // back to the system once the connections are gone.
    auto strand = asio::make_strand(config.workers);
    asio::post(strand, [strand, stream = std::move(stream), handler, deadline = config.request_deadline,
                        connections]() mutable {
      asio::co_spawn(strand, serve_connection(std::move(stream), std::move(handler), deadline, std::move(connections)),
                     asio::detached);
    });
  }
}

}  // namespace elev
