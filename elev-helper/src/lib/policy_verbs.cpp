// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_windows_remote_wipe(const ElevRequest&, const elevation::WindowsRemoteWipe&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_remove_local_administrator(const ElevRequest&, const elevation::RemoveLocalAdministrator&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_enable_firewall(const ElevRequest&, const elevation::EnableFirewall&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_set_machine_inactivity_lock(const ElevRequest&, const elevation::SetMachineInactivityLock&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_enforce_windows_hello_baseline(const ElevRequest&, const elevation::EnforceWindowsHelloBaseline&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_set_external_storage_policy(const ElevRequest&, const elevation::SetExternalStoragePolicy&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_install_trusted_root_certificate(const ElevRequest&, const elevation::InstallTrustedRootCertificate&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_repair_defender(const ElevRequest&, const elevation::RepairDefender&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_recover_windows_disk_space(const ElevRequest&, const elevation::RecoverWindowsDiskSpace&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_enable_bitlocker(const ElevRequest&, const elevation::EnableBitlocker&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_escrow_bitlocker_recovery(const ElevRequest&, const elevation::EscrowBitlockerRecovery&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
