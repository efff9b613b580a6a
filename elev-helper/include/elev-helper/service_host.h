// The Windows service: identity, control handler, the service's main and the
// race between the pipe server and the stop poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "elev-helper/pipe_server.h"
#include "elev-helper/protected_services.h"

namespace elev {

inline constexpr std::string_view kServiceDisplayName = "Corvane Agent Elevation Helper";
inline constexpr std::string_view kServiceDescription =
    "Corvane agent SYSTEM elevation helper \u2014 bounded signed admin verbs (apply_change_hklm, "
    "service_control). No arbitrary execution.";

// Set by a stop or shutdown control, never cleared: a process serves one start.
extern std::atomic<std::uint8_t> service_stop_requested;

// Stop and shutdown set the flag and answer 0; interrogate answers 0; every
// other control answers 120 (not implemented).
std::uint32_t scm_control_handler(std::uint32_t control);

// Serves the pipe until `stop` is seen set (looked at every
// common::places::kStopPoll, as the control handler cannot wake the server),
// then cancels the server and waits until it has finished in order (see
// serve_elevation_pipe): success. The server's error when it ends first.
asio::awaitable<common::Status> run_until_stopped(std::string key_hex, PipeServerConfig config,
                                                  const std::atomic<std::uint8_t>& stop);

// The service-specific exit code of a stop that ends a start that could not
// serve (its Win32 exit code being platform::kErrorServiceSpecificError).
inline constexpr std::uint32_t kServiceFailedCode = 1;

// The service's entry, run by the dispatcher; `process_args` are the service
// process's arguments (the launch argument stored at install, if any). A
// server that ends in failure (a key that does not decode, a pipe that cannot
// be made) prints "service error: <reason>" and reports a stop with
// kServiceFailedCode; one stopped by its control reports a clean stop.
void service_main(const std::vector<std::string>& process_args);

}  // namespace elev
