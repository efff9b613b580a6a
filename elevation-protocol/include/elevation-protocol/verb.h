// The 23 elevated verbs. The variant index of `Verb` is the verb's tag number;
// the field order of every payload is the order of its array form and of its
// canonical text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "elevation-protocol/field_enums.h"

namespace elevation {

struct ApplyChangeHklm {
  std::string subkey, name;
  std::string kind;  // the value type as the sender spells it
  std::string value;
  bool operator==(const ApplyChangeHklm&) const = default;
};
struct ServiceControl {
  std::string service;
  ServiceControlAction action = ServiceControlAction::Start;
  bool operator==(const ServiceControl&) const = default;
};
struct PackageAction {
  InstallOperation operation = InstallOperation::Install;
  std::int64_t expires_unix = 0;
  std::string provider, package_id;
  std::optional<std::string> version;  // absent differs from empty
  std::string source;
  bool operator==(const PackageAction&) const = default;
};
struct SignedMsiAction {
  InstallOperation operation = InstallOperation::Install;
  std::int64_t expires_unix = 0;
  std::string product_code, artifact_url, artifact_sha256, signer_thumbprint;
  bool operator==(const SignedMsiAction&) const = default;
};
struct InteractiveInstallerLaunch {
  std::int64_t expires_unix = 0;
  std::string artifact_url, artifact_sha256, signer_thumbprint;
  bool operator==(const InteractiveInstallerLaunch&) const = default;
};
struct WindowsUpdateInstall {
  std::int64_t expires_unix = 0;
  bool operator==(const WindowsUpdateInstall&) const = default;
};
struct WindowsDriverUpdateInstall {
  std::int64_t expires_unix = 0;
  bool operator==(const WindowsDriverUpdateInstall&) const = default;
};
struct WindowsRemoteWipe {
  std::int64_t expires_unix = 0;
  bool operator==(const WindowsRemoteWipe&) const = default;
};
struct RemoveLocalAdministrator {
  std::int64_t expires_unix = 0;
  std::string principal_id;
  bool operator==(const RemoveLocalAdministrator&) const = default;
};
struct EnableFirewall {
  std::int64_t expires_unix = 0;
  bool operator==(const EnableFirewall&) const = default;
};
struct SetMachineInactivityLock {
  std::int64_t expires_unix = 0;
  std::uint16_t maximum_inactivity_minutes = 0;
  bool operator==(const SetMachineInactivityLock&) const = default;
};
struct EnforceWindowsHelloBaseline {
  std::int64_t expires_unix = 0;
  bool operator==(const EnforceWindowsHelloBaseline&) const = default;
};
struct SetExternalStoragePolicy {
  std::int64_t expires_unix = 0;
  ExternalStorageMode mode = ExternalStorageMode::Allow;
  bool operator==(const SetExternalStoragePolicy&) const = default;
};
struct ApplyQualifiedWindowsConfiguration {
  std::int64_t expires_unix = 0;
  std::string qualification_digest;
  std::vector<QualifiedRegistryOperation> operations;
  bool restore_after_verification = false;
  bool operator==(const ApplyQualifiedWindowsConfiguration&) const = default;
};
struct RollbackQualifiedWindowsConfiguration {
  std::int64_t expires_unix = 0;
  std::string qualification_digest;
  bool operator==(const RollbackQualifiedWindowsConfiguration&) const = default;
};
struct InstallTrustedRootCertificate {
  std::int64_t expires_unix = 0;
  std::string der_base64, sha1, sha256;
  bool operator==(const InstallTrustedRootCertificate&) const = default;
};
struct InstallManagedWifi {
  std::int64_t expires_unix = 0;
  std::string network_id, ssid, passphrase;
  WifiSecurity security = WifiSecurity::Wpa2Personal;
  bool hidden = false;
  bool operator==(const InstallManagedWifi&) const = default;
};
struct RepairDefender {
  std::int64_t expires_unix = 0;
  bool operator==(const RepairDefender&) const = default;
};
struct RecoverWindowsDiskSpace {
  std::int64_t expires_unix = 0;
  bool operator==(const RecoverWindowsDiskSpace&) const = default;
};
struct EnableBitlocker {
  std::int64_t expires_unix = 0;
  bool operator==(const EnableBitlocker&) const = default;
};
struct EscrowBitlockerRecovery {
  std::int64_t expires_unix = 0;
  bool operator==(const EscrowBitlockerRecovery&) const = default;
};
struct UpdateAgent {
  std::string version;  // required here, unlike PackageAction's
  std::int64_t expires_unix = 0;
  std::string replaces_sha256, staged_path, sha256, service, target_path;
  bool operator==(const UpdateAgent&) const = default;
};
struct UpdateAgentBundle {
  std::string version;
  std::int64_t expires_unix = 0;
  std::string replaces_sha256, staged_path, sha256, signer_thumbprint, upgrade_code;
  bool operator==(const UpdateAgentBundle&) const = default;
};

// The alternatives' order is the tag numbering: `verb.index()` is the number
// the dispatch of the elevated operations switches on.
using Verb =
    std::variant<ApplyChangeHklm, ServiceControl, PackageAction, SignedMsiAction, InteractiveInstallerLaunch,
                 WindowsUpdateInstall, WindowsDriverUpdateInstall, WindowsRemoteWipe, RemoveLocalAdministrator,
                 EnableFirewall, SetMachineInactivityLock, EnforceWindowsHelloBaseline, SetExternalStoragePolicy,
                 ApplyQualifiedWindowsConfiguration, RollbackQualifiedWindowsConfiguration,
                 InstallTrustedRootCertificate, InstallManagedWifi, RepairDefender, RecoverWindowsDiskSpace,
                 EnableBitlocker, EscrowBitlockerRecovery, UpdateAgent, UpdateAgentBundle>;

inline constexpr std::size_t kVerbCount = std::variant_size_v<Verb>;

// Text tags in tag-number order.
inline constexpr std::array<std::string_view, kVerbCount> kVerbTags = {
    "apply_change_hklm",
    "service_control",
    "package_action",
    "signed_msi_action",
    "interactive_installer_launch",
    "windows_update_install",
    "windows_driver_update_install",
    "windows_remote_wipe",
    "remove_local_administrator",
    "enable_firewall",
    "set_machine_inactivity_lock",
    "enforce_windows_hello_baseline",
    "set_external_storage_policy",
    "apply_qualified_windows_configuration",
    "rollback_qualified_windows_configuration",
    "install_trusted_root_certificate",
    "install_managed_wifi",
    "repair_defender",
    "recover_windows_disk_space",
    "enable_bitlocker",
    "escrow_bitlocker_recovery",
    "update_agent",
    "update_agent_bundle",
};

inline std::string_view verb_tag(const Verb& v) {
  return kVerbTags[v.index()];
}

}  // namespace elevation
