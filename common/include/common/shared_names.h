// Names the helper, the broker and the agent must spell alike: the helper
// sets the broker's environment and the broker reads it; the folder name is
// where the agent's programs and files live under the machine's and the
// user's folders. One definition each, so that no side can drift.
#pragma once

#include <string_view>

namespace common {

// Where the broker's bridge listens ("127.0.0.1:<port>").
inline constexpr std::string_view kLocalBridgeBindVar = "KX_LOCAL_BRIDGE_BIND";
// The token the bridge's callers must present.
inline constexpr std::string_view kDesktopAgentTokenVar = "KX_DESKTOP_AGENT_TOKEN";
// The file the broker writes its last error to.
inline constexpr std::string_view kInstallerBrokerDiagnosticVar = "KX_INSTALLER_BROKER_DIAGNOSTIC";

// The folder under Program Files, program data and local application data.
inline constexpr std::string_view kProductFolderName = "The Tavrelon";

}  // namespace common
