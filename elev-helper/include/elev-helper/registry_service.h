// The service-state helpers of the service_control verb, and the verb itself
// with its waits as parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "elevation-protocol/response.h"
#include "elevation-protocol/verb.h"

namespace elev {

// "running" or "stopped" from "sc query"; nullopt when the query failed, shows
// no STATE line or a state in between (a pending one, for example).
std::optional<std::string> query_service_state(std::string_view service);

// "running" -> "RUNNING", "stopped" -> "STOPPED": the word the query prints.
std::string service_state_word(std::string_view state);

// {"state":"<state>"}.
std::string service_state_json(std::string_view state);

// "start", "stop", "disable", "manual" or "auto".
std::string_view service_action_name(elevation::ServiceControlAction action);

// How long a start or stop waits for the service to reach its state (and, for
// the way back, its earlier state), and the pause after it got there.
struct ServiceWaits {
  std::uint64_t state_wait_secs = 15;
  std::chrono::milliseconds settle{2000};
};

// service_control with the given waits; handle_service_control uses the
// defaults.
elevation::ElevResponse run_service_control(const elevation::ServiceControl& v, const ServiceWaits& waits);

}  // namespace elev
