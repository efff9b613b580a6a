// How long an interactive installer's authorization may be served.
//
// The helper launches the broker with the authorization's end, and the broker
// refuses to start outside this window; the helper holds the launch to the
// same window, so it never starts (and spends an operation on) a broker that
// would refuse its own authorization. An authorization is served while it is
// strictly in the future and ends at most kMaxInstallerAuthorizationSecs
// ahead: the wizard is driven by whoever holds the bridge's token, and a
// token that stays good for long is worth more to whoever should not have it.
//
// Time is whole seconds since 1970 as the broker reads it: a clock set before
// 1970 reads as 0, so a wrong clock never makes a past expiry look ahead of
// it (an expiry of -3000 against a reading of -5000). Time is passed in, so
// the rule is tested as a table.
#pragma once

#include <cstdint>
#include <limits>

#include "common/clock.h"

namespace common {

// The furthest ahead an authorization may end: long enough for a person to
// go through an installer's pages, short against a token that leaks.
inline constexpr std::int64_t kMaxInstallerAuthorizationSecs = 660;

constexpr std::int64_t seconds_or_zero_before_1970(std::int64_t reading) { return reading < 0 ? 0 : reading; }

// The wall clock as both programs judge an authorization by it.
inline std::int64_t installer_authorization_now() { return seconds_or_zero_before_1970(unix_now()); }

// Whether an authorization ending at `expires_unix` may be served at `now`
// (a reading of installer_authorization_now).
constexpr bool installer_authorization_in_window(std::int64_t expires_unix, std::int64_t now) {
  if (expires_unix <= now) return false;
  if (now > std::numeric_limits<std::int64_t>::max() - kMaxInstallerAuthorizationSecs) return true;
  return expires_unix <= now + kMaxInstallerAuthorizationSecs;
}

}  // namespace common
