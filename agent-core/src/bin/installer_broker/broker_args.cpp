#include "broker_args.h"

#include <limits>

#include "agent-core/broker_clock.h"
#include "agent-core/socket_address.h"
#include "common/hex.h"
#include "common/installer_authorization.h"
#include "common/text.h"

namespace broker_host {
namespace {

using agent_core::SocketAddress;

bool is_loopback(const SocketAddress& a) {
  if (!a.is_v6) return a.bytes[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[15] == 1;
}

}  // namespace

common::Result<BrokerArgs> parse_broker_args(std::span<const std::string> args) {
  static constexpr const char* kMissing[] = {
      "installer broker operation id is missing",     "installer broker artifact URL is missing",
      "installer broker artifact digest is missing",  "installer broker signer identity is missing",
      "installer broker authorization expiry is missing",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    if (args.size() <= i) return common::make_error(kMissing[i]);
  }
  std::optional<std::int64_t> expires = common::parse_i64(args[4]);
  if (!expires) return common::make_error("installer broker authorization expiry is invalid");
  if (args.size() > 5) return common::make_error("installer broker received unexpected arguments");

  if (!common::installer_authorization_in_window(*expires, agent_core::broker_unix_now())) {
    return common::make_error("installer broker authorization is expired or exceeds its maximum lifetime");
  }
  return BrokerArgs{args[0], args[1], args[2], args[3], *expires};
}

common::Status check_bind_address(const std::optional<std::string>& value, bool valid_unicode) {
  if (!value || !valid_unicode) return common::make_error("installer broker bind address is missing");
  std::optional<SocketAddress> a = agent_core::parse_socket_address(*value);
  if (!a) return common::make_error("installer broker bind address is invalid");
  if (!is_loopback(*a) || a->port == 0) return common::make_error("installer broker requires a fixed loopback-only port");
  return common::ok_status();
}

common::Status check_access_token(const std::optional<std::string>& value, bool valid_unicode) {
  if (!value || !valid_unicode) return common::make_error("installer broker capability token is missing");
  if (value->size() < 32 || value->size() > 256) return common::make_error("installer broker capability token length is invalid");
  return common::ok_status();
}

}  // namespace broker_host
