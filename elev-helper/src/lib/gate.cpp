#include "elev-helper/gate.h"

#include <limits>
#include <type_traits>

#include "common/clock.h"
#include "elev-helper/handlers.h"

namespace elev {
namespace {

template <typename Payload>
ElevResponse dispatch(const elevation::ElevRequest& r, const Payload& v) {
  using P = std::decay_t<Payload>;
  using namespace elevation;
  if constexpr (std::is_same_v<P, ApplyChangeHklm>) return handle_apply_change_hklm(r, v);
  else if constexpr (std::is_same_v<P, ServiceControl>) return handle_service_control(r, v);
  else if constexpr (std::is_same_v<P, PackageAction>) return handle_package_action(r, v);
  else if constexpr (std::is_same_v<P, SignedMsiAction>) return handle_signed_msi_action(r, v);
  else if constexpr (std::is_same_v<P, InteractiveInstallerLaunch>) return handle_interactive_installer_launch(r, v);
  else if constexpr (std::is_same_v<P, WindowsUpdateInstall>) return handle_windows_update_install(r, v);
  else if constexpr (std::is_same_v<P, WindowsDriverUpdateInstall>) return handle_windows_driver_update_install(r, v);
  else if constexpr (std::is_same_v<P, WindowsRemoteWipe>) return handle_windows_remote_wipe(r, v);
  else if constexpr (std::is_same_v<P, RemoveLocalAdministrator>) return handle_remove_local_administrator(r, v);
  else if constexpr (std::is_same_v<P, EnableFirewall>) return handle_enable_firewall(r, v);
  else if constexpr (std::is_same_v<P, SetMachineInactivityLock>) return handle_set_machine_inactivity_lock(r, v);
  else if constexpr (std::is_same_v<P, EnforceWindowsHelloBaseline>) return handle_enforce_windows_hello_baseline(r, v);
  else if constexpr (std::is_same_v<P, SetExternalStoragePolicy>) return handle_set_external_storage_policy(r, v);
  else if constexpr (std::is_same_v<P, ApplyQualifiedWindowsConfiguration>) return handle_apply_qualified_windows_configuration(r, v);
  else if constexpr (std::is_same_v<P, RollbackQualifiedWindowsConfiguration>) return handle_rollback_qualified_windows_configuration(r, v);
  else if constexpr (std::is_same_v<P, InstallTrustedRootCertificate>) return handle_install_trusted_root_certificate(r, v);
  else if constexpr (std::is_same_v<P, InstallManagedWifi>) return handle_install_managed_wifi(r, v);
  else if constexpr (std::is_same_v<P, RepairDefender>) return handle_repair_defender(r, v);
  else if constexpr (std::is_same_v<P, RecoverWindowsDiskSpace>) return handle_recover_windows_disk_space(r, v);
  else if constexpr (std::is_same_v<P, EnableBitlocker>) return handle_enable_bitlocker(r, v);
  else if constexpr (std::is_same_v<P, EscrowBitlockerRecovery>) return handle_escrow_bitlocker_recovery(r, v);
  else if constexpr (std::is_same_v<P, UpdateAgent>) return handle_update_agent(r, v);
  else {
    static_assert(std::is_same_v<P, UpdateAgentBundle>, "every verb has a handler");
    return handle_update_agent_bundle(r, v);
  }
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

std::optional<elevation::ElevResponse> admit_elevated_request(const elevation::ElevRequest& request,
                                                              const elevation::VerificationKey& key,
                                                              ReplayGuard& guard) {
  if (!elevation::verify_request_signature(request, key)) {
    return elevation::refused_response(std::string(kBadSignature));
  }
  // A replay gets the same answer as a forged request, so a caller learns
  // nothing about which op_ids were used.
  if (!guard.admit(request.op_id)) {
    return elevation::refused_response(std::string(kBadSignature));
  }
  return std::nullopt;
}

elevation::ElevResponse run_admitted_request(const elevation::ElevRequest& request) {
  return std::visit([&](const auto& payload) { return dispatch(request, payload); }, request.verb);
}

elevation::ElevResponse execute_elevated_request(const elevation::ElevRequest& request,
                                                 const elevation::VerificationKey& key,
                                                 ReplayGuard& guard) {
  if (auto refusal = admit_elevated_request(request, key, guard)) return std::move(*refusal);
  return run_admitted_request(request);
}

ExpiryVerdict check_expiry(std::int64_t expires_unix, std::int64_t horizon_secs) {
  std::int64_t now = common::unix_now();
  if (now < 0) now = std::numeric_limits<std::int64_t>::max();
  const std::int64_t lower = saturating_add(expires_unix, 60);
  const std::int64_t upper = saturating_add(now, horizon_secs);
  if (lower < now) return ExpiryVerdict::Expired;
  if (expires_unix > upper) return ExpiryVerdict::TooFarAhead;
  return ExpiryVerdict::Valid;
}

bool is_hex_of_allowed_length(std::string_view text, std::initializer_list<std::size_t> lengths) {
  bool length_ok = false;
  for (std::size_t n : lengths) length_ok = length_ok || text.size() == n;
  if (!length_ok) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace elev
