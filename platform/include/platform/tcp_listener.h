// Listening TCP sockets that no other socket may share.
#pragma once

#include <asio/ip/tcp.hpp>

#include "common/result.h"

namespace platform {

// Opens, binds and listens on `endpoint` (backlog: the system's maximum)
// without address reuse, so another process cannot bind the same port
// beside this one (Win32: SO_EXCLUSIVEADDRUSE; POSIX: SO_REUSEADDR stays
// off). The error is the system's error text.
common::Status listen_exclusive(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint);

}  // namespace platform
