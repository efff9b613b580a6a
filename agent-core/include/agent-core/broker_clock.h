// The broker's wall clock: whole seconds since 1970-01-01 UTC, where a clock
// set before 1970 reads as 0 (the reading its authorization is judged by).
#pragma once

#include <cstdint>

#include "common/installer_authorization.h"

namespace agent_core {

using common::seconds_or_zero_before_1970;

inline std::int64_t broker_unix_now() { return common::installer_authorization_now(); }

}  // namespace agent_core
