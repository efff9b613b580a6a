// The policy verbs that run one fixed script: check the authorization and the
// few chosen values, run the script, answer with its outcome.
#include <string>

#include "actions/powershell.h"
#include "elev-helper/handlers.h"
#include "elev-helper/policy_scripts.h"
#include "policy_common.h"

namespace elev {
namespace {

using policy::script_answer;

constexpr std::uint16_t kMinInactivityMinutes = 1;
constexpr std::uint16_t kMaxInactivityMinutes = 15;

struct StorageValues {
  std::uint32_t deny_all;
  std::uint32_t deny_write;
};

StorageValues storage_values(elevation::ExternalStorageMode mode) {
  switch (mode) {
    case elevation::ExternalStorageMode::DenyWrite: return {0, 1};
    case elevation::ExternalStorageMode::DenyAll: return {1, 1};
    case elevation::ExternalStorageMode::Allow: break;
  }
  return {0, 0};
}

}  // namespace

ElevResponse handle_enable_firewall(const ElevRequest&, const elevation::EnableFirewall& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: firewall authorization expired or invalid");
  }
  return script_answer(actions::run_powershell(policy::kEnableFirewallScript));
}

ElevResponse handle_set_machine_inactivity_lock(const ElevRequest&, const elevation::SetMachineInactivityLock& v) {
  const auto minutes = v.maximum_inactivity_minutes;
  if (!expiry_valid(v.expires_unix) || minutes < kMinInactivityMinutes || minutes > kMaxInactivityMinutes) {
    return elevation::refused_response("refused: machine inactivity-lock authorization is invalid");
  }
  return script_answer(actions::run_powershell(policy::machine_inactivity_lock_script(minutes * 60u)));
}

ElevResponse handle_enforce_windows_hello_baseline(const ElevRequest&,
                                                    const elevation::EnforceWindowsHelloBaseline& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: Windows Hello baseline authorization is invalid");
  }
  return script_answer(actions::run_powershell(policy::kWindowsHelloBaselineScript));
}

ElevResponse handle_set_external_storage_policy(const ElevRequest&, const elevation::SetExternalStoragePolicy& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: external-storage authorization is expired or invalid");
  }
  const StorageValues values = storage_values(v.mode);
  return script_answer(
      actions::run_powershell(policy::external_storage_policy_script(values.deny_all, values.deny_write)));
}

ElevResponse handle_repair_defender(const ElevRequest&, const elevation::RepairDefender& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: Defender authorization expired or invalid");
  }
  return script_answer(actions::run_powershell(policy::kRepairDefenderScript));
}

ElevResponse handle_recover_windows_disk_space(const ElevRequest&, const elevation::RecoverWindowsDiskSpace& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: disk recovery authorization expired or invalid");
  }
  return script_answer(actions::run_powershell(policy::kRecoverDiskSpaceScript));
}

}  // namespace elev
