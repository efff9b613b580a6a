// The broker's whole life, from its arguments to the end of the bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace broker_host {

using BrokerStopFlag = std::shared_ptr<std::atomic<bool>>;

// Checks the arguments and the environment, stages and verifies the
// installer, launches it in its job, then serves the bridge until the stop
// flag is set. `args` excludes the program path.
common::Status run_broker(std::span<const std::string> args);

// Sets `stop` once the authorization has expired or the installer's job holds
// no live process, with a line saying which; looks every
// common::places::kStopPoll, and ends quietly once `stop` is set otherwise.
void scope_watchdog(BrokerStopFlag stop, std::int64_t expires_unix);

// The program: run_broker, and on failure the diagnostics file, one line on
// standard error and exit code 1.
int broker_main(std::span<const std::string> args);

}  // namespace broker_host
