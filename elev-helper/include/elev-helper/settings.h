// Settings of the deployment, read from the environment of the service with a
// built-in value for when the variable is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elev {

// The UpgradeCode of the agent's MSI product: the one product that a bundle
// update may install.
inline constexpr std::string_view kAgentUpgradeCodeVar = "KX_AGENT_UPGRADE_CODE";
inline constexpr std::string_view kDefaultAgentUpgradeCode = "{8E2B5C17-4F3A-4D9E-A6C1-37B0D52E9F48}";

// The variable's value when it is set, else the built-in code. nullopt when
// the variable holds anything but a GUID in braces: a mistyped setting then
// refuses every bundle update instead of matching some other product.
std::optional<std::string> agent_upgrade_code();

}  // namespace elev
