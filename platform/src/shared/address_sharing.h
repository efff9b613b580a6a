// The OS-specific steps of a listener that shares its port with nobody, or
// only with the sockets of its own group.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <system_error>

namespace platform::detail {

// Called on an open, unbound acceptor. Win32: SO_EXCLUSIVEADDRUSE. POSIX:
// nothing, since without SO_REUSEADDR no other socket may bind the port.
void forbid_address_sharing(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

// How many listening sockets of one group the system spreads connections
// over, given `executors` threads that would each accept on one.
std::size_t listener_group_size(std::size_t executors);

// Called on an open, unbound acceptor that is to share its port with the
// other members of its group (POSIX: SO_REUSEPORT). Only reached where
// listener_group_size allows more than one.
void join_listener_group(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

// Called on a listening member once all `size` have joined: how the system
// picks the member for a connection, where it can be told. Best effort.
void steer_listener_group(asio::ip::tcp::acceptor& member, std::size_t size);

}  // namespace platform::detail
