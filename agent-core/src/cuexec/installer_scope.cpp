#include "agent-core/installer_scope.h"

#include "common/text.h"
#include "platform/env.h"
#include "platform/job.h"

namespace agent_core {

bool installer_scope_configured() {
  return platform::get_env(kScopeRootPidVar).has_value() || platform::get_env(kScopeRootCreatedVar).has_value();
}

bool installer_root_matches() {
  bool valid = true;
  auto pid_text = platform::get_env(kScopeRootPidVar, &valid);
  if (!pid_text || !valid) return false;
  auto pid = common::parse_u32(*pid_text);
  if (!pid || *pid == 0) return false;
  auto created_text = platform::get_env(kScopeRootCreatedVar, &valid);
  if (!created_text || !valid) return false;
  auto created = common::parse_u64(*created_text);
  if (!created) return false;
  auto now = process_creation_time(*pid);
  return now && *now == *created;
}

std::optional<std::uint64_t> process_creation_time(std::uint32_t pid) {
  auto process = platform::open_process_query_limited(pid);
  if (!process.ok()) return std::nullopt;
  auto created = platform::process_creation_filetime(*process);
  if (!created.ok()) return std::nullopt;
  return *created;
}

}  // namespace agent_core
