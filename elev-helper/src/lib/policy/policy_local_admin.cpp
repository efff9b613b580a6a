// Removal of one principal from the local Administrators group. Only an exact
// SID is accepted, never a name, and the machine's own built-in and service
// principals are out of reach.
#include <algorithm>
#include <string_view>

#include "actions/powershell.h"
#include "elev-helper/handlers.h"
#include "elev-helper/policy_scripts.h"
#include "policy_common.h"

namespace elev {
namespace {

constexpr std::size_t kMinSidBytes = 7;
constexpr std::size_t kMaxSidBytes = 184;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "S-" and at least three non-empty decimal parts separated by single dashes.
bool is_exact_sid(std::string_view sid) {
  if (sid.size() < kMinSidBytes || sid.size() > kMaxSidBytes || !sid.starts_with("S-")) return false;
  std::string_view rest = sid.substr(2);
  std::size_t parts = 0;
  for (;;) {
    const std::size_t dash = rest.find('-');
    if (!all_digits(rest.substr(0, dash))) return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return parts >= 3;
}

// LocalSystem, LocalService, NetworkService, every BUILTIN group and account,
// and the built-in Administrator account of any domain (RID 500).
bool is_builtin_or_system(std::string_view sid) {
  if (sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20") return true;
  if (sid.starts_with("S-1-5-32-")) return true;
  return sid.substr(sid.rfind('-') + 1) == "500";
}

}  // namespace

ElevResponse handle_remove_local_administrator(const ElevRequest&, const elevation::RemoveLocalAdministrator& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: local administrator authorization expired or invalid");
  }
  if (!is_exact_sid(v.principal_id)) {
    return elevation::refused_response("refused: local administrator target must be an exact Windows SID");
  }
  if (is_builtin_or_system(v.principal_id)) {
    return elevation::refused_response("refused: built-in or system principal cannot be removed");
  }
  return policy::script_answer(actions::run_powershell(policy::remove_local_administrator_script(v.principal_id)));
}

}  // namespace elev
