#include <string>
#include <vector>

#include "common/shared_names.h"
#include "common/text.h"
#include "elev-helper/agent_update.h"
#include "platform/known_paths.h"

namespace elev {
namespace {

constexpr std::uint32_t kMaxEnvironmentBytes = 65536;
constexpr std::string_view kMachineIdPrefix = "KX_AGENT_MACHINE_ID=";
constexpr std::string_view kTokenPrefix = "AGENT_ENROLL_TOKEN=";

// Sets `out` to what follows `prefix` when there is something.
void take_entry(std::string_view piece, std::string_view prefix, std::optional<std::string>& out) {
  if (piece.size() > prefix.size() && piece.starts_with(prefix)) out = std::string(piece.substr(prefix.size()));
}

}  // namespace

std::filesystem::path installed_agent_path() {
  return platform::fixed_program_files_dir() / std::filesystem::path(common::kProductFolderName) / "tavrelon-agent-service.exe";
}
std::filesystem::path agent_courier_path() {
  return platform::fixed_program_data_dir() / "TavrelonAgent" / "TheTavrelonAgent.new.msi";
}
std::filesystem::path agent_bundle_log_path() {
  return platform::fixed_program_data_dir() / "TavrelonAgent" / "agent-bundle-update.log";
}

bool stop_result_not_active(std::string_view text) { return text.find("1062") != std::string_view::npos; }

std::optional<AgentIdentity> parse_agent_environment(std::span<const std::uint8_t> value) {
  std::u16string units(value.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(value[2 * i] | (value[2 * i + 1] << 8));
  }
  const std::string text = common::utf16_to_utf8(units);
  std::optional<std::string> machine_id;
  std::optional<std::string> token;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\0', start);
    const std::string_view piece = std::string_view(text).substr(start, end - start);
    take_entry(piece, kMachineIdPrefix, machine_id);
    take_entry(piece, kTokenPrefix, token);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!machine_id || !token) return std::nullopt;
  return AgentIdentity{std::move(*machine_id), std::move(*token)};
}

platform::RegResult<platform::RegKey> open_hklm_key_read(std::string_view subkey) {
  return platform::reg_open_key(subkey, platform::RegAccess::Read);
}

std::optional<AgentIdentity> read_agent_identity() {
  auto key = open_hklm_key_read(kAgentServiceKey);
  if (!key.ok()) return std::nullopt;
  auto info = platform::reg_query_value_info(key.value, kAgentEnvironmentValue);
  if (!info.ok() || info.value.type != platform::kRegMultiSz || info.value.size < 1 ||
      info.value.size > kMaxEnvironmentBytes) {
    return std::nullopt;
  }
  auto data = platform::reg_query_value_data(key.value, kAgentEnvironmentValue, info.value.size);
  if (!data.ok()) return std::nullopt;
  return parse_agent_environment(data.value.bytes);
}

}  // namespace elev
