#include "elev-helper/settings.h"

#include "common/hex.h"
#include "platform/env.h"

namespace elev {
namespace {

// "{" + 8-4-4-4-12 hexadecimal digits + "}".
bool is_braced_guid(std::string_view s) {
  constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'x' ? !common::is_hex_digit(s[i]) : s[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> agent_upgrade_code() {
  bool valid_unicode = true;
  std::optional<std::string> value = platform::get_env(kAgentUpgradeCodeVar, &valid_unicode);
  if (!value) return std::string(kDefaultAgentUpgradeCode);
  if (!valid_unicode || !is_braced_guid(*value)) return std::nullopt;
  return value;
}

}  // namespace elev
