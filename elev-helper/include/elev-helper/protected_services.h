// The service names no verb may touch, and the checks every verb applies to a
// service name before it is handed to the service controller.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace elev {

// Compared against the trimmed, ASCII-lowercased name; exact match only.
inline constexpr std::array<std::string_view, 10> kProtectedServices = {
    "winlogon", "lsass", "rpcss", "dcomlaunch", "trustedinstaller",
    "wininit",  "services", "csrss", "smss", "eventlog",
};

inline constexpr std::size_t kMaxServiceNameBytes = 256;

// The helper's own service, which it installs and runs as; no verb may swap
// the program it runs.
inline constexpr std::string_view kServiceName = "KXAgentElevHelper";

bool is_protected_service(std::string_view name);

// The refusal for a name that must not reach the service controller, checked
// in this order: empty after trimming ("refused: empty service name"), longer
// than 256 bytes or holding NUL, CR or LF ("refused: invalid service name"),
// protected ("refused: '<name>' is a system-critical service"). nullopt when
// the name passes.
std::optional<std::string> service_name_refusal(std::string_view name);

}  // namespace elev
