// A loopback port that is free right now.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace platform {

// Binds a TCP listener to 127.0.0.1 port 0 (backlog 128), reads the port the
// system chose and closes the listener. The port is not reserved afterwards:
// whoever binds it next may find it taken. Failures carry the system's error
// text.
common::Result<std::uint16_t> free_loopback_port();

}  // namespace platform
