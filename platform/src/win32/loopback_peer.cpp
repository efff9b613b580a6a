#include "platform/loopback_peer.h"

namespace platform {

// Windows names a connection's owner only in the whole table of the system's
// connections, whose reading costs time in proportion to every connection
// there: read for each accepted connection, a crowd of n connections would
// cost n readings of n rows, and a crowd keeps the places contested: until
// the table is read once for a batch of peers, every peer is of the one
// account here.
common::places::Account loopback_peer_account(const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&) {
  return common::places::kOneAccount;
}

}  // namespace platform
