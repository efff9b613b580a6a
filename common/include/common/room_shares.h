// How a server's rooms (bytes it holds for requests still arriving, granted
// in turn: the bridge's room for heads, for bodies within their allowance and
// for larger bodies) are shared among the accounts that use them, as its
// places are (common/places.h), so that one local account's crowd can never
// hold what another account's caller needs:
//   - an account's share is the room divided by the accounts holding or
//     waiting for any of it (at least one);
//   - a request is granted when it fits and keeps its account within its
//     share, or when its account holds none of the room (a request larger
//     than a share, alone, is still granted whole);
//   - a holder gives its room up, once it has held it for the stall grace,
//     when its account holds more than its share while another account that
//     holds less than its own waits: the grace lets a body that was about to
//     be done with finish, and a crowd's room turns over to the waiting
//     caller within it.
// With one account (a server that knows none, or callers of one account
// only) the room is granted in turn as it always was. The account is used for
// room only, never to decide what a request may do.
//
// Time is passed in, so the rules are tested as a table.
#pragma once

#include <cstddef>

#include "common/places.h"

namespace common::room_shares {

using places::Clock;

// What each of `accounts` may hold of a room of `capacity`.
std::size_t share(std::size_t capacity, std::size_t accounts);

// Whether `bytes` may be granted now to an account that holds `held` of a
// room of `capacity` with `reserved` held in all.
bool may_grant(std::size_t capacity, std::size_t reserved, std::size_t held, std::size_t bytes, std::size_t share);

// Whether a holder of room granted at `granted_at`, whose account holds
// `held` against `share`, gives it up now to another account's waiting
// caller (`another_waits`: an account holding less than its share waits).
bool yields(std::size_t held, std::size_t share, bool another_waits, Clock::time_point granted_at,
            Clock::time_point now, Clock::duration grace = places::kStallGrace);

}  // namespace common::room_shares
