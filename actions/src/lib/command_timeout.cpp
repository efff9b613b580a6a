#include "actions/command.h"
#include "common/text.h"
#include "platform/env.h"

namespace actions {

std::uint64_t command_timeout_secs() {
  bool valid = true;
  auto text = platform::get_env("AGENT_CMD_TIMEOUT_SECS", &valid);
  if (!text || !valid) return kDefaultCommandTimeoutSecs;
  auto secs = common::parse_u64(*text);
  return secs && *secs != 0 ? *secs : kDefaultCommandTimeoutSecs;
}

}  // namespace actions
