#include "elev-helper/pipe_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "console_line.h"

namespace elev {

asio::awaitable<common::Error> serve_elevation_pipe(std::string key_hex, PipeServerConfig config) {
  auto key = elevation::parse_verification_key(key_hex);
  if (!key) co_return std::move(key).error();
  auto handler = std::make_shared<const RequestHandler>(
      config.make_handler(std::make_shared<const elevation::VerificationKey>(std::move(key).value())));

  auto executor = co_await asio::this_coro::executor;
  auto listener = platform::PipeListener::open(executor, config.pipe_name, ELEV_PIPE_SDDL);
  if (!listener) co_return std::move(listener).error();
  write_line(stderr, "kx-elev-helper listening on " + config.pipe_name);

  for (;;) {
    auto stream = co_await listener->accept();
    if (!stream) co_return std::move(stream).error();
    // The task runs on this same context, so it cannot close its instance
    // before the next one exists.
    asio::co_spawn(executor, handle_pipe_connection(std::move(stream).value(), handler, config.workers),
                   asio::detached);
  }
}

}  // namespace elev
