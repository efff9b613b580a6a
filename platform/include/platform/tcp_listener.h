// Listening TCP sockets that no other socket may share.
#pragma once

#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "common/result.h"

namespace platform {

// Opens, binds and listens on `endpoint` (backlog: the system's maximum)
// without address reuse, so another process cannot bind the same port
// beside this one (Win32: SO_EXCLUSIVEADDRUSE; POSIX: SO_REUSEADDR stays
// off). The error is the system's error text.
common::Status listen_exclusive(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint);

// Listens on `endpoint` with one acceptor per executor where the system can
// spread incoming connections over several sockets, each acceptor bound to
// its executor, so each thread accepts the connections it serves. When the
// endpoint's port is 0, every acceptor gets the port the first one was given.
// If any step fails, every acceptor is closed and the error is the system's
// text, as for listen_exclusive.
//
// POSIX, several executors: the sockets form an SO_REUSEPORT group and the
// kernel hands each connection to one of them: on Linux to the acceptor
// numbered after the processor that took the connection in (modulo their
// count), so a lone caller keeps reaching the same thread. Linux admits to such a group
// only sockets opened by the same effective user that also set SO_REUSEPORT:
// a socket of another user cannot bind the port, nor can one of this user
// that does not ask to join; a process of the same user that sets
// SO_REUSEPORT can join the group and receive a share of the connections.
// POSIX with one executor: listen_exclusive.
// Win32: a single acceptor on the first executor, as listen_exclusive makes
// it, since a socket belongs to one completion port only.
// `executors` must not be empty.
common::Result<std::vector<asio::ip::tcp::acceptor>> listen_exclusive_group(
    const std::vector<asio::any_io_executor>& executors, const asio::ip::tcp::endpoint& endpoint);

}  // namespace platform
