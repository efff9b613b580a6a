// The installer scope as the executor reads it back: the root process's id
// and creation time in this process's environment, and the installer's job
// in platform::installer_job().
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace agent_core {

inline constexpr std::string_view kScopeRootPidVar = "WQ_INSTALLER_SCOPE_ROOT_PID";
inline constexpr std::string_view kScopeRootCreatedVar = "WQ_INSTALLER_SCOPE_ROOT_CREATED";

// True when either scope variable is present, whatever its value; read anew
// on every call.
bool installer_scope_configured();

// True only when the recorded root process still exists as the same process:
// the same id and the same creation time. Every problem reads as false.
bool installer_root_matches();

// The process's creation time as a FILETIME value, or nothing when it cannot
// be opened or its times cannot be read.
std::optional<std::uint64_t> process_creation_time(std::uint32_t pid);

}  // namespace agent_core
