// Whose process is at the other end of a loopback TCP connection, as the
// system tells it: the owner of the peer's socket (Linux), or the user of the
// process that owns the peer's end (Windows). A server shares its places and
// rooms among accounts by it and uses it for nothing else: it decides nothing
// a request may do.
#pragma once

#include <asio/ip/tcp.hpp>

#include "common/places.h"

namespace platform {

// The account of the peer at `peer` of a connection accepted at `local` on a
// loopback listener (the ends as the connection's socket names them), as an
// opaque key never equal to common::places::kOneAccount nor kNotYetAsked;
// kOneAccount when the system does not tell (the peer has gone, its end is
// not on this machine, or the system keeps no owner for it). The ends are
// taken once, at the accept: asking later needs no socket, which another
// thread may be closing.
//
// Linux asks the system about the one socket, a round trip of two system
// calls on a channel each thread keeps; a server asks only while its places
// or rooms are contested. Windows gives only the whole table of connections,
// too costly to read for each connection a crowd opens: there every peer is
// of the one account for now.
common::places::Account loopback_peer_account(const asio::ip::tcp::endpoint& peer,
                                              const asio::ip::tcp::endpoint& local);

}  // namespace platform
