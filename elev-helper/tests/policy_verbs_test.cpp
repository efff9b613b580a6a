// The verbs that run one fixed script: the exact script PowerShell receives,
// the answer built from its outcome, and the expiry gate of every verb.
#include <gtest/gtest.h>

#include <limits>

#include "policy_fixture.h"

namespace policy_test {
namespace {

using namespace elevation;

// Exactly what PowerShell must receive, one line each.
constexpr std::string_view kFirewallScript =
    R"ps($ErrorActionPreference='Stop';Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True;$profiles=Get-NetFirewallProfile -Profile Domain,Private,Public;if(($profiles|Where-Object{-not $_.Enabled}).Count -ne 0){throw 'firewall verification failed'};'enabled_and_verified')ps";
constexpr std::string_view kDefenderScript =
    R"ps($ErrorActionPreference='Stop';Set-MpPreference -DisableRealtimeMonitoring $false -ErrorAction Stop;Update-MpSignature -ErrorAction Stop;$status=Get-MpComputerStatus -ErrorAction Stop;if(-not $status.AntivirusEnabled -or -not $status.RealTimeProtectionEnabled){throw 'Defender verification failed'};'protected_and_verified')ps";
constexpr std::string_view kEscrowScript =
    R"ps($ErrorActionPreference='Stop';$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;if($volume.ProtectionStatus -ne 'On'){throw 'BitLocker protection is not enabled'};$protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|Select-Object -First 1;if($null -eq $protector){throw 'BitLocker recovery protector is missing'};BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId -ErrorAction Stop|Out-Null;$verified=(Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop).KeyProtector|Where-Object{$_.KeyProtectorId -eq $protector.KeyProtectorId};if($null -eq $verified){throw 'BitLocker recovery protector changed during escrow'};'escrow_requested_and_local_protector_verified')ps";
constexpr std::string_view kHelloScript =
    R"ps($ErrorActionPreference='Stop';$joinPath='HKLM:\SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo';$joins=@();if(Test-Path -LiteralPath $joinPath){$joins=@(Get-ChildItem -LiteralPath $joinPath)};if($joins.Count -ne 1){throw 'exactly one Microsoft Entra device join is required'};$tenant=[guid]::Empty;if(-not [guid]::TryParse([string]$joins[0].GetValue('TenantId'),[ref]$tenant)){throw 'valid Microsoft Entra tenant identity is required'};$namespace='root\cimv2\mdm\dmmap';$class='MDM_PassportForWork_Policies02';$parent='./Vendor/MSFT/PassportForWork/'+$tenant.ToString();$found=@(Get-CimInstance -Namespace $namespace -ClassName $class|Where-Object{$_.ParentID -eq $parent});if($found.Count -gt 1){throw 'ambiguous Windows Hello policy instances'};if($found.Count -eq 1){$policy=$found[0];$policy.UsePassportForWork=$true;$policy.RequireSecurityDevice=$true;Set-CimInstance -CimInstance $policy|Out-Null}else{New-CimInstance -Namespace $namespace -ClassName $class -Property @{ParentID=$parent;InstanceID='Policies';UsePassportForWork=$true;RequireSecurityDevice=$true}|Out-Null};$check=@(Get-CimInstance -Namespace $namespace -ClassName $class|Where-Object{$_.ParentID -eq $parent});if($check.Count -ne 1 -or $check[0].UsePassportForWork -ne $true -or $check[0].RequireSecurityDevice -ne $true){throw 'Windows Hello baseline verification failed'};Write-Output 'windows_hello_baseline_verified')ps";
constexpr std::string_view kDiskScript =
    R"ps($ErrorActionPreference='Stop';$before=[int64](Get-CimInstance -ClassName Win32_LogicalDisk|Where-Object{$_.DeviceID -eq 'C:'}).FreeSpace;try{Delete-DeliveryOptimizationCache -Force|Out-Null}catch{};$temp=Join-Path $env:SystemRoot 'Temp';$cutoff=(Get-Date).AddDays(-7);Get-ChildItem -LiteralPath $temp -Force -ErrorAction SilentlyContinue|Where-Object{$_.LastWriteTime -lt $cutoff}|Remove-Item -Recurse -Force -ErrorAction SilentlyContinue;& dism.exe /Online /Cleanup-Image /StartComponentCleanup /Quiet|Out-Null;$code=$LASTEXITCODE;if($code -ne 0 -and $code -ne 3010){throw ('Windows component cleanup failed with '+$code)};$after=[int64](Get-CimInstance -ClassName Win32_LogicalDisk|Where-Object{$_.DeviceID -eq 'C:'}).FreeSpace;if($after -lt $before){throw 'free space decreased during cleanup'};[ordered]@{before_free_bytes=$before;after_free_bytes=$after;recovered_bytes=$after-$before;scope='windows_owned_disposable_caches'}|ConvertTo-Json -Compress)ps";
constexpr std::string_view kEnableBitlockerScript =
    R"ps($ErrorActionPreference='Stop';$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;if($volume.ProtectionStatus -eq 'On'){$protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|Select-Object -First 1;if($null -eq $protector){throw 'BitLocker is enabled without a recovery protector'};BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId -ErrorAction Stop|Out-Null;'bitlocker_enabled_and_escrow_requested';exit 0};if($volume.VolumeStatus -ne 'FullyDecrypted'){throw 'BitLocker volume state is not eligible for a new fixed-policy enablement'};$tpm=Get-Tpm -ErrorAction Stop;if(-not $tpm.TpmPresent -or -not $tpm.TpmReady){throw 'A ready TPM is required'};$joinPath='HKLM:\SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo';if(-not (Test-Path -LiteralPath $joinPath) -or @(Get-ChildItem -LiteralPath $joinPath).Count -lt 1){throw 'Microsoft Entra device identity is required'};Enable-BitLocker -MountPoint 'C:' -EncryptionMethod XtsAes256 -UsedSpaceOnly -TpmProtector -SkipHardwareTest -ErrorAction Stop|Out-Null;Add-BitLockerKeyProtector -MountPoint 'C:' -RecoveryPasswordProtector -ErrorAction Stop|Out-Null;$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;$protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|Select-Object -First 1;if($null -eq $protector){throw 'BitLocker recovery protector was not created'};BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId -ErrorAction Stop|Out-Null;$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;if($volume.VolumeStatus -ne 'EncryptionInProgress' -and $volume.VolumeStatus -ne 'FullyEncrypted'){throw 'BitLocker encryption did not start'};'bitlocker_enabled_and_escrow_requested')ps";

TEST_F(PolicyVerbTest, FixedScriptsRunOnceAndAnswerWithTheirOutput) {
  struct Case {
    Verb verb;
    std::string_view script;
    std::string marker;
  } cases[] = {
      {EnableFirewall{kNow}, kFirewallScript, "enabled_and_verified"},
      {RepairDefender{kNow}, kDefenderScript, "protected_and_verified"},
      {EscrowBitlockerRecovery{kNow}, kEscrowScript, "escrow_requested_and_local_protector_verified"},
      {EnforceWindowsHelloBaseline{kNow}, kHelloScript, "windows_hello_baseline_verified"},
      {RecoverWindowsDiskSpace{kNow}, kDiskScript,
       R"({"before_free_bytes":1000,"after_free_bytes":4000,"recovered_bytes":3000,"scope":"windows_owned_disposable_caches"})"},
      {EnableBitlocker{kNow}, kEnableBitlockerScript, "bitlocker_enabled_and_escrow_requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    fakes.write("powershell.calls", "");
    answer("\r\n  earlier output\n" + c.marker + "\r\n", "a warning\n", 0);
    EXPECT_EQ(run(c.verb), answer_of(true, "earlier output\n" + c.marker));
    EXPECT_EQ(only_script(), c.script);
  }
}

TEST_F(PolicyVerbTest, FailedScriptAnswersWithItsStandardError) {
  const std::string report =
      "firewall verification failed\nAt line:1 char:180\n+ CategoryInfo : OperationStopped";
  answer("partial output\n", "\n  " + report + "  \r\n", 1);
  const std::vector<VerbCase> verbs = runnable_verbs(kNow);
  for (const VerbCase& c : verbs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.verb), answer_of(false, report));
  }
  EXPECT_EQ(calls().size(), verbs.size());
}

// An exit code other than 0 fails even when the marker was printed.
TEST_F(PolicyVerbTest, NonZeroExitFailsDespiteTheMarker) {
  answer("enabled_and_verified\n", "", 3);
  EXPECT_EQ(run(EnableFirewall{kNow}), answer_of(false, ""));
}

TEST_F(PolicyVerbTest, AuthorizationOutsideTheWindowIsRefusedBeforeAnythingRuns) {
  for (std::int64_t exp : {kNow - 61, kNow + 1201, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()}) {
    for (const VerbCase& c : runner_verbs(exp)) {
      SCOPED_TRACE(c.name + " expiring at " + std::to_string(exp));
      EXPECT_EQ(run(c.verb), refused_response(c.refusal));
    }
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PolicyVerbTest, BothEndsOfTheWindowAreAccepted) {
  answer("done", "", 0);
  std::size_t ran = 0;
  for (std::int64_t exp : {kNow - 60, kNow + 1200}) {
    for (const VerbCase& c : runnable_verbs(exp)) {
      SCOPED_TRACE(c.name + " expiring at " + std::to_string(exp));
      EXPECT_EQ(run(c.verb), answer_of(true, "done"));
      ++ran;
    }
  }
  EXPECT_EQ(calls().size(), ran);
}

TEST_F(PolicyVerbTest, ScriptOverTheDefaultTimeOutIsKilledAndReported) {
  ScopedEnv short_timeout("AGENT_CMD_TIMEOUT_SECS", "1");
  fakes.write("powershell.sleep_ms", "60000");
  answer("", "still working", 0);
  ElevResponse r = run(RepairDefender{kNow});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.starts_with("command timed out after 1s and was killed")) << r.message;
  EXPECT_FALSE(r.change.has_value());
}

}  // namespace
}  // namespace policy_test
