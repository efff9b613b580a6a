// Who a privileged program of the stand-in trusts with its files.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace platform::posix {

// Root may change anything anyway; every other owner would be a stranger.
inline bool trusted_owner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

}  // namespace platform::posix
