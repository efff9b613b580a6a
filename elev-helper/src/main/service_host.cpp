#include "elev-helper/service_host.h"

#include <exception>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/places.h"
#include "main/console_line.h"
#include "elev-helper/helper_main.h"
#include "elev-helper/request_handler.h"
#include "elev-helper/runtime.h"
#include "platform/service.h"

namespace elev {

std::atomic<std::uint8_t> service_stop_requested{0};

std::uint32_t scm_control_handler(std::uint32_t control) {
  switch (control) {
    case platform::kServiceControlStop:
    case platform::kServiceControlShutdown:
      service_stop_requested.exchange(1);
      return platform::kNoError;
    case platform::kServiceControlInterrogate:
      return platform::kNoError;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

namespace {

asio::awaitable<void> poll_stop(const std::atomic<std::uint8_t>& stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (stop.load() == 0) {
    timer.expires_after(common::places::kStopPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void print_service_error(const common::Error& e) { write_line(stderr, "service error: " + e.text); }

// Reports running, serves the pipe until stopped, and returns once the server
// has answered what was in progress and nothing runs any more.
common::Status serve_as_service(platform::ServiceStatusHandle handle, std::string key_hex) {
  // Reported before the pipe exists: a server that cannot start shows up as
  // a failed stop right after.
  platform::ServiceStatus running{platform::ServiceState::Running,
                                  platform::kServiceAcceptStop | platform::kServiceAcceptShutdown};
  if (auto st = platform::report_service_status(handle, running); !st) return st;
  auto runtime = Runtime::build();
  if (!runtime) return std::move(runtime).error();
  PipeServerConfig config{make_elev_request_handler, (*runtime)->serving(), (*runtime)->verbs()};
  try {
    return (*runtime)->block_on(run_until_stopped(std::move(key_hex), std::move(config), service_stop_requested));
  } catch (const std::exception& e) {
    return common::make_error(e.what());
  }
}

}  // namespace

asio::awaitable<common::Status> run_until_stopped(std::string key_hex, PipeServerConfig config,
                                                  const std::atomic<std::uint8_t>& stop) {
  using namespace asio::experimental::awaitable_operators;
  // The branch that loses is cancelled, and the race waits for it to end: the
  // server then accepts nothing more and finishes the exchanges in progress.
  auto first = co_await (serve_elevation_pipe(std::move(key_hex), std::move(config)) || poll_stop(stop));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return common::ok_status();
}

void service_main(const std::vector<std::string>& process_args) {
  std::optional<std::string_view> arg;
  if (!process_args.empty()) arg = process_args[0];
  std::string key_hex = resolve_cloud_public_key(arg);

  auto handle = platform::register_service_control_handler(kServiceName, scm_control_handler);
  if (!handle) return print_service_error(handle.error());
  common::Status served = serve_as_service(*handle, std::move(key_hex));
  // A service that could not serve must not look like one that was stopped:
  // the manager shows a failure, and the process ends with one.
  platform::ServiceStatus stop{platform::ServiceState::Stopped};
  if (!served) {
    stop.win32_exit_code = platform::kErrorServiceSpecificError;
    stop.service_exit_code = kServiceFailedCode;
  }
  auto stopped = platform::report_service_status(*handle, stop);
  if (!stopped) {
    print_service_error(stopped.error());
  } else if (!served) {
    print_service_error(served.error());
  }
}

}  // namespace elev
