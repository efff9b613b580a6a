// The broker's wall clock: whole seconds since 1970-01-01 UTC, where a clock
// set before 1970 reads as 0. So a wrong clock never makes a past expiry look
// ahead of it (an expiry of -3000 against a reading of -5000).
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace agent_core {

constexpr std::int64_t seconds_or_zero_before_1970(std::int64_t reading) { return reading < 0 ? 0 : reading; }

inline std::int64_t broker_unix_now() { return seconds_or_zero_before_1970(common::unix_now()); }

}  // namespace agent_core
