// The service controller "sc": status query, start/stop/start-type changes,
// and waiting for a service to reach a state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/command.h"

namespace actions {

// "sc query <name>", default time-out, exit code 0.
CommandOutcome sc_query(std::string_view service);

// "stop" -> "sc stop <name>"; "disable" / "manual" / "auto" -> "sc config <name>
// start= disabled|demand|auto"; any other word -> "sc start <name>". Words are
// compared exactly. Default time-out, exit code 0.
CommandOutcome sc_service_action(std::string_view service, std::string_view action);

// The state word of an sc query's standard output: the last word of the first
// line that begins (after white space) with "STATE", e.g. "RUNNING",
// "STOPPED", "START_PENDING"; nullopt when there is no such line. The
// service's own name never counts, whatever it contains.
std::optional<std::string> sc_state_word(std::string_view sc_stdout);

// Queries until the state word equals `wanted` (true), the service is known
// to be missing (sc's "FAILED 1060" line or exit code 1060: false) or the
// time-out has passed (false). At least one query is made; a query running
// at the deadline finishes; queries are 250 ms apart.
bool wait_for_service_state(std::string_view service, std::string_view wanted, std::uint64_t timeout_secs);

}  // namespace actions
