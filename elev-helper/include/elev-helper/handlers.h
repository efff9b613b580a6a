// One handler per verb. Each applies its expiry rule and argument checks,
// carries the action out and returns the complete answer.
#pragma once

#include "elevation-protocol/request.h"
#include "elevation-protocol/response.h"
#include "elevation-protocol/verb.h"

namespace elev {

using elevation::ElevRequest;
using elevation::ElevResponse;

// Registry and services.
ElevResponse handle_apply_change_hklm(const ElevRequest& r, const elevation::ApplyChangeHklm& v);
ElevResponse handle_service_control(const ElevRequest& r, const elevation::ServiceControl& v);
// Software installs and updates.
ElevResponse handle_package_action(const ElevRequest& r, const elevation::PackageAction& v);
ElevResponse handle_signed_msi_action(const ElevRequest& r, const elevation::SignedMsiAction& v);
ElevResponse handle_windows_update_install(const ElevRequest& r, const elevation::WindowsUpdateInstall& v);
ElevResponse handle_windows_driver_update_install(const ElevRequest& r, const elevation::WindowsDriverUpdateInstall& v);
// The interactive installer broker.
ElevResponse handle_interactive_installer_launch(const ElevRequest& r, const elevation::InteractiveInstallerLaunch& v);
// Policy and maintenance.
ElevResponse handle_windows_remote_wipe(const ElevRequest& r, const elevation::WindowsRemoteWipe& v);
ElevResponse handle_remove_local_administrator(const ElevRequest& r, const elevation::RemoveLocalAdministrator& v);
ElevResponse handle_enable_firewall(const ElevRequest& r, const elevation::EnableFirewall& v);
ElevResponse handle_set_machine_inactivity_lock(const ElevRequest& r, const elevation::SetMachineInactivityLock& v);
ElevResponse handle_enforce_windows_hello_baseline(const ElevRequest& r, const elevation::EnforceWindowsHelloBaseline& v);
ElevResponse handle_set_external_storage_policy(const ElevRequest& r, const elevation::SetExternalStoragePolicy& v);
ElevResponse handle_install_trusted_root_certificate(const ElevRequest& r, const elevation::InstallTrustedRootCertificate& v);
ElevResponse handle_repair_defender(const ElevRequest& r, const elevation::RepairDefender& v);
ElevResponse handle_recover_windows_disk_space(const ElevRequest& r, const elevation::RecoverWindowsDiskSpace& v);
ElevResponse handle_enable_bitlocker(const ElevRequest& r, const elevation::EnableBitlocker& v);
ElevResponse handle_escrow_bitlocker_recovery(const ElevRequest& r, const elevation::EscrowBitlockerRecovery& v);
// Qualified configuration.
ElevResponse handle_apply_qualified_windows_configuration(const ElevRequest& r, const elevation::ApplyQualifiedWindowsConfiguration& v);
ElevResponse handle_rollback_qualified_windows_configuration(const ElevRequest& r, const elevation::RollbackQualifiedWindowsConfiguration& v);
// Managed Wi-Fi.
ElevResponse handle_install_managed_wifi(const ElevRequest& r, const elevation::InstallManagedWifi& v);
// Agent self-updates.
ElevResponse handle_update_agent(const ElevRequest& r, const elevation::UpdateAgent& v);
ElevResponse handle_update_agent_bundle(const ElevRequest& r, const elevation::UpdateAgentBundle& v);

}  // namespace elev
