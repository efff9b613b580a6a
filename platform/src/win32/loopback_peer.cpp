#include "platform/loopback_peer.h"

namespace platform {

// Windows names a connection's owner only in the whole table of the system's
// connections, whose reading costs time in proportion to every connection
// there: read for each accepted connection, a crowd of n connections would
// cost n readings of n rows. Until the bridge asks only when its places or
// rooms are contested, every peer is of the one account here.
common::places::Account loopback_peer_account(const asio::ip::tcp::socket&) { return common::places::kOneAccount; }

}  // namespace platform
