// How many files, sockets and pipes the process may hold open at once.
#pragma once

#include <cstdint>

namespace platform {

// POSIX: raises the soft limit on open descriptors to the hard limit, so a
// server that many clients hold open runs out as late as the system allows.
// Windows has no such per-process soft limit: nothing to do. Best effort: a
// limit that cannot be raised stays as it was.
void raise_open_file_limit();

// The number of descriptors the process may hold open now (POSIX: the soft
// limit). Windows bounds sockets by memory alone: a number larger than any
// server here asks for.
std::uint64_t open_file_limit();

}  // namespace platform
