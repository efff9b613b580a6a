// The one OS-specific step of a listener that shares its port with nobody.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace platform::detail {

// Called on an open, unbound acceptor. Win32: SO_EXCLUSIVEADDRUSE. POSIX:
// nothing, since without SO_REUSEADDR no other socket may bind the port.
void forbid_address_sharing(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

}  // namespace platform::detail
