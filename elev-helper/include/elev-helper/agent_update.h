// The installed management agent as the self-update verbs see it: its fixed
// files, the identity kept in its service's environment, and the reading of
// the service controller's answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace elev {

inline constexpr std::string_view kAgentServiceKey = "SYSTEM\\CurrentControlSet\\Services\\TavrelonAgent";
inline constexpr std::string_view kAgentEnvironmentValue = "Environment";

// "C:\Program Files\The Tavrelon\tavrelon-agent-service.exe".
std::filesystem::path installed_agent_path();
// "C:\ProgramData\TavrelonAgent\TheTavrelonAgent.new.msi", where the agent
// leaves a bundle for the helper.
std::filesystem::path agent_courier_path();
// "C:\ProgramData\TavrelonAgent\agent-bundle-update.log".
std::filesystem::path agent_bundle_log_path();

// True when a service command's output holds "1062" (the service was not
// running) anywhere.
bool stop_result_not_active(std::string_view text);

// The identity the agent was enrolled with. The token is a credential: it
// goes to Windows Installer as a property and nowhere else.
struct AgentIdentity {
  std::string machine_id;
  std::string enrollment_token;
};

// From the bytes of the REG_MULTI_SZ "Environment" value: both
// "KX_AGENT_MACHINE_ID=" and "AGENT_ENROLL_TOKEN=" entries with something
// after "=" (a later entry replaces an earlier one), else nullopt.
std::optional<AgentIdentity> parse_agent_environment(std::span<const std::uint8_t> value);

// The agent service's "Environment" value, used only when it is a
// REG_MULTI_SZ of 1 to 65536 bytes; nullopt on any failure.
std::optional<AgentIdentity> read_agent_identity();

// The key under HKEY_LOCAL_MACHINE opened for reading, or the registry's
// error code.
platform::RegResult<platform::RegKey> open_hklm_key_read(std::string_view subkey);

}  // namespace elev
