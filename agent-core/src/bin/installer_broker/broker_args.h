// What the installer broker is started with: five positional arguments and
// two required environment variables. Every check here runs before the broker
// touches the disk or the network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace broker_host {

// The arguments exactly as received: no trimming, no change of case.
struct BrokerArgs {
  std::string op_id;
  std::string artifact_url;
  std::string artifact_sha256;
  std::string signer_thumbprint;
  std::int64_t expires_unix = 0;
};

// `args` without the program path. The first failing check wins: a missing
// argument, the expiry's text, a sixth argument, then the expiry window
// (common::installer_authorization_in_window, on agent_core::broker_unix_now).
common::Result<BrokerArgs> parse_broker_args(std::span<const std::string> args);

// KX_LOCAL_BRIDGE_BIND as the environment gives it (nullopt when absent):
// a literal address on 127.x.y.z or ::1 with a port other than 0.
common::Status check_bind_address(const std::optional<std::string>& value, bool valid_unicode);

// KX_DESKTOP_AGENT_TOKEN: 32 to 256 bytes, untrimmed.
common::Status check_access_token(const std::optional<std::string>& value, bool valid_unicode);

}  // namespace broker_host
