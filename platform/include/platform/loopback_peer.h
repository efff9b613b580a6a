// Whose process is at the other end of a loopback TCP connection, as the
// system tells it: the owner of the peer's socket (Linux), or the user of the
// process that owns the peer's end (Windows). A server shares its places and
// rooms among accounts by it and uses it for nothing else: it decides nothing
// a request may do.
#pragma once

#include <asio/ip/tcp.hpp>

#include "common/places.h"

namespace platform {

// The account of the peer of `socket` (a connection accepted on a loopback
// listener), as an opaque key never equal to common::places::kOneAccount; that
// key when the system does not tell (the peer has gone, its end is not on this
// machine, or the system keeps no owner for it).
//
// Linux asks the system about the one socket, a round trip of two system
// calls on a channel each thread keeps. Windows gives only the whole table of
// connections, too costly to read for every connection: there every peer is
// of the one account for now.
common::places::Account loopback_peer_account(const asio::ip::tcp::socket& socket);

}  // namespace platform
