#include "shared/address_sharing.h"

namespace platform::detail {

void forbid_address_sharing(asio::ip::tcp::acceptor&, std::error_code&) {}

}  // namespace platform::detail
