// One sample of every verb, as a struct and as its canonical text, shared by
// the reader and canonical-text tests.
#pragma once

#include <string>
#include <vector>

#include "elevation-protocol/verb.h"

namespace elevation::testing {

struct VerbSample {
  Verb verb;
  std::string canonical;
};

inline std::vector<VerbSample> verb_samples() {
  using K = QualifiedOperationKind;
  return {
      {ApplyChangeHklm{"SOFTWARE\\Policies\\X", "Enabled", "REG_DWORD", "1"},
       R"({"verb":"apply_change_hklm","subkey":"SOFTWARE\\Policies\\X","name":"Enabled","kind":"REG_DWORD","value":"1"})"},
      {ServiceControl{"Spooler", ServiceControlAction::Auto},
       R"({"verb":"service_control","service":"Spooler","action":"auto"})"},
      {PackageAction{InstallOperation::Install, 1700000000, "winget", "Vendor.App", "1.2.3", "winget"},
       R"({"verb":"package_action","operation":"install","expires_unix":1700000000,"provider":"winget","package_id":"Vendor.App","version":"1.2.3","source":"winget"})"},
      {SignedMsiAction{InstallOperation::Uninstall, 5, "{PC}", "https://h/dist/installers/ab.msi", "ab", "cd"},
       R"({"verb":"signed_msi_action","operation":"uninstall","expires_unix":5,"product_code":"{PC}","artifact_url":"https://h/dist/installers/ab.msi","artifact_sha256":"ab","signer_thumbprint":"cd"})"},
      {InteractiveInstallerLaunch{-1, "https://h/x.exe", "00", "ff"},
       R"({"verb":"interactive_installer_launch","expires_unix":-1,"artifact_url":"https://h/x.exe","artifact_sha256":"00","signer_thumbprint":"ff"})"},
      {WindowsUpdateInstall{100}, R"({"verb":"windows_update_install","expires_unix":100})"},
      {WindowsDriverUpdateInstall{101}, R"({"verb":"windows_driver_update_install","expires_unix":101})"},
      {WindowsRemoteWipe{102}, R"({"verb":"windows_remote_wipe","expires_unix":102})"},
      {RemoveLocalAdministrator{103, "S-1-5-21-1-2-3-1001"},
       R"({"verb":"remove_local_administrator","expires_unix":103,"principal_id":"S-1-5-21-1-2-3-1001"})"},
      {EnableFirewall{900}, R"({"verb":"enable_firewall","expires_unix":900})"},
      {SetMachineInactivityLock{104, 65535},
       R"({"verb":"set_machine_inactivity_lock","expires_unix":104,"maximum_inactivity_minutes":65535})"},
      {EnforceWindowsHelloBaseline{105}, R"({"verb":"enforce_windows_hello_baseline","expires_unix":105})"},
      {SetExternalStoragePolicy{106, ExternalStorageMode::DenyWrite},
       R"({"verb":"set_external_storage_policy","expires_unix":106,"mode":"deny_write"})"},
      {ApplyQualifiedWindowsConfiguration{
           107, "qd", {{"SOFTWARE\\A", "N", K::SetDword, "1"}, {"S", "M", K::Delete, ""}}, true},
       R"({"verb":"apply_qualified_windows_configuration","expires_unix":107,"qualification_digest":"qd","operations":[{"subkey":"SOFTWARE\\A","name":"N","kind":"set_dword","value":"1"},{"subkey":"S","name":"M","kind":"delete","value":""}],"restore_after_verification":true})"},
      {RollbackQualifiedWindowsConfiguration{108, "qd"},
       R"({"verb":"rollback_qualified_windows_configuration","expires_unix":108,"qualification_digest":"qd"})"},
      {InstallTrustedRootCertificate{109, "MIIB", "aa", "bb"},
       R"({"verb":"install_trusted_root_certificate","expires_unix":109,"der_base64":"MIIB","sha1":"aa","sha256":"bb"})"},
      {InstallManagedWifi{110, "net-1", "Office", "p\"w", WifiSecurity::Wpa2Wpa3Personal, false},
       R"({"verb":"install_managed_wifi","expires_unix":110,"network_id":"net-1","ssid":"Office","passphrase":"p\"w","security":"wpa2_wpa3_personal","hidden":false})"},
      {RepairDefender{111}, R"({"verb":"repair_defender","expires_unix":111})"},
      {RecoverWindowsDiskSpace{112}, R"({"verb":"recover_windows_disk_space","expires_unix":112})"},
      {EnableBitlocker{113}, R"({"verb":"enable_bitlocker","expires_unix":113})"},
      {EscrowBitlockerRecovery{114}, R"({"verb":"escrow_bitlocker_recovery","expires_unix":114})"},
      {UpdateAgent{"2.0.1", 115, "r1", "C:\\s\\a.exe", "s1", "TavrelonAgent", "C:\\t\\a.exe"},
       R"({"verb":"update_agent","version":"2.0.1","expires_unix":115,"replaces_sha256":"r1","staged_path":"C:\\s\\a.exe","sha256":"s1","service":"TavrelonAgent","target_path":"C:\\t\\a.exe"})"},
      {UpdateAgentBundle{"3.0", 116, "r2", "C:\\b.msi", "s2", "th", "{UC}"},
       R"({"verb":"update_agent_bundle","version":"3.0","expires_unix":116,"replaces_sha256":"r2","staged_path":"C:\\b.msi","sha256":"s2","signer_thumbprint":"th","upgrade_code":"{UC}"})"},
  };
}

}  // namespace elevation::testing
