#include "common/room_shares.h"

#include <algorithm>

namespace common::room_shares {

std::size_t share(std::size_t capacity, std::size_t accounts) {
  return std::max<std::size_t>(capacity / std::max<std::size_t>(accounts, 1), 1);
}

bool may_grant(std::size_t capacity, std::size_t reserved, std::size_t held, std::size_t bytes, std::size_t share) {
  if (reserved > capacity || bytes > capacity - reserved) return false;
  return held == 0 || held + bytes <= share;
}

bool yields(std::size_t held, std::size_t share, bool another_waits, Clock::time_point granted_at,
            Clock::time_point now, Clock::duration grace) {
  return another_waits && held > share && now - granted_at >= grace;
}

}  // namespace common::room_shares
