// The circuit breaker: after three acts in a row that acted and failed, acts
// are refused until the caller has looked at the screen again, and then
// until 120 seconds have passed since the last failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace agent_core {

// Wall-clock milliseconds since 1970-01-01 UTC (0 before 1970); tests may
// install their own clock.
std::uint64_t unix_now_ms();
void set_unix_now_ms_for_testing(std::uint64_t (*clock)());

// Open while at least 3 failures are counted and the last is at most 120 000
// ms old (or lies in the future); otherwise closed, and a count that has aged
// out is reset to 0.
bool breaker_open();

// The gate before an act: nothing when the act may run; otherwise the
// refusal text, after publishing the matching presence state.
std::optional<std::string> breaker_refusal();

// The update after an act that passed the gate and acted.
void breaker_count_act(bool failed);
// The update after a successful list_windows or observe: the re-grounding.
void breaker_note_regrounding();

struct BreakerValues {
  std::uint32_t consecutive_failures = 0;
  std::uint64_t last_failure_unix_ms = 0;
  bool regrounded = false;
  friend bool operator==(const BreakerValues&, const BreakerValues&) = default;
};
BreakerValues breaker_values();
void set_breaker_values_for_testing(const BreakerValues& values);

}  // namespace agent_core
