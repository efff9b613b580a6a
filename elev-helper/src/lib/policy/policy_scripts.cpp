#include "elev-helper/policy_scripts.h"

#include "actions/powershell.h"

namespace elev::policy {
namespace {

std::string quoted(std::string_view text) { return actions::powershell_single_quoted(text); }

}  // namespace

// PowerShell is started directly for the wipe: the machine is reset while it
// runs, so no time-out of the runner applies.
const std::string_view kRemoteWipeScript =
    R"ps($ErrorActionPreference='Stop';)ps"
    R"ps($wipe=Get-CimInstance -Namespace 'root\cimv2\mdm\dmmap' -ClassName 'MDM_RemoteWipe')ps"
    R"ps(|Where-Object{$_.ParentID -eq './Vendor/MSFT' -and $_.InstanceID -eq 'RemoteWipe'}|)ps"
    R"ps(Select-Object -First 1;)ps"
    R"ps(if($null -eq $wipe){throw 'RemoteWipe CSP unavailable'};)ps"
    R"ps(Invoke-CimMethod -InputObject $wipe -MethodName 'doWipeMethod'|Out-Null)ps";

const std::string_view kEnableFirewallScript =
    R"ps($ErrorActionPreference='Stop';Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True;)ps"
    R"ps($profiles=Get-NetFirewallProfile -Profile Domain,Private,Public;)ps"
    R"ps(if(($profiles|Where-Object{-not $_.Enabled}).Count -ne 0){throw 'firewall verification failed'};)ps"
    R"ps('enabled_and_verified')ps";

// The tenant goes into the policy's ParentID in the GUID's canonical form,
// whatever braces or case the join record used.
const std::string_view kWindowsHelloBaselineScript =
    R"ps($ErrorActionPreference='Stop';)ps"
    R"ps($joinPath='HKLM:\SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo';$joins=@();)ps"
    R"ps(if(Test-Path -LiteralPath $joinPath){$joins=@(Get-ChildItem -LiteralPath $joinPath)};)ps"
    R"ps(if($joins.Count -ne 1){throw 'exactly one Microsoft Entra device join is required'};)ps"
    R"ps($tenant=[guid]::Empty;)ps"
    R"ps(if(-not [guid]::TryParse([string]$joins[0].GetValue('TenantId'),[ref]$tenant)))ps"
    R"ps({throw 'valid Microsoft Entra tenant identity is required'};)ps"
    R"ps($namespace='root\cimv2\mdm\dmmap';$class='MDM_PassportForWork_Policies02';)ps"
    R"ps($parent='./Vendor/MSFT/PassportForWork/'+$tenant.ToString();)ps"
    R"ps($found=@(Get-CimInstance -Namespace $namespace -ClassName $class|Where-Object{$_.ParentID -eq $parent});)ps"
    R"ps(if($found.Count -gt 1){throw 'ambiguous Windows Hello policy instances'};)ps"
    R"ps(if($found.Count -eq 1){$policy=$found[0];$policy.UsePassportForWork=$true;)ps"
    R"ps($policy.RequireSecurityDevice=$true;Set-CimInstance -CimInstance $policy|Out-Null})ps"
    R"ps(else{New-CimInstance -Namespace $namespace -ClassName $class -Property @{ParentID=$parent;)ps"
    R"ps(InstanceID='Policies';UsePassportForWork=$true;RequireSecurityDevice=$true}|Out-Null};)ps"
    R"ps($check=@(Get-CimInstance -Namespace $namespace -ClassName $class|Where-Object{$_.ParentID -eq $parent});)ps"
    R"ps(if($check.Count -ne 1 -or $check[0].UsePassportForWork -ne $true -or )ps"
    R"ps($check[0].RequireSecurityDevice -ne $true){throw 'Windows Hello baseline verification failed'};)ps"
    R"ps(Write-Output 'windows_hello_baseline_verified')ps";

const std::string_view kRepairDefenderScript =
    R"ps($ErrorActionPreference='Stop';Set-MpPreference -DisableRealtimeMonitoring $false -ErrorAction Stop;)ps"
    R"ps(Update-MpSignature -ErrorAction Stop;$status=Get-MpComputerStatus -ErrorAction Stop;)ps"
    R"ps(if(-not $status.AntivirusEnabled -or -not $status.RealTimeProtectionEnabled))ps"
    R"ps({throw 'Defender verification failed'};'protected_and_verified')ps";

// Only caches that Windows owns and rebuilds; the old-file sweep of the
// Windows Temp folder and the Delivery Optimization cache may fail piecemeal
// without failing the recovery.
const std::string_view kRecoverDiskSpaceScript =
    R"ps($ErrorActionPreference='Stop';)ps"
    R"ps($before=[int64](Get-CimInstance -ClassName Win32_LogicalDisk|)ps"
    R"ps(Where-Object{$_.DeviceID -eq 'C:'}).FreeSpace;)ps"
    R"ps(try{Delete-DeliveryOptimizationCache -Force|Out-Null}catch{};)ps"
    R"ps($temp=Join-Path $env:SystemRoot 'Temp';$cutoff=(Get-Date).AddDays(-7);)ps"
    R"ps(Get-ChildItem -LiteralPath $temp -Force -ErrorAction SilentlyContinue|)ps"
    R"ps(Where-Object{$_.LastWriteTime -lt $cutoff}|Remove-Item -Recurse -Force -ErrorAction SilentlyContinue;)ps"
    R"ps(& dism.exe /Online /Cleanup-Image /StartComponentCleanup /Quiet|Out-Null;$code=$LASTEXITCODE;)ps"
    R"ps(if($code -ne 0 -and $code -ne 3010){throw ('Windows component cleanup failed with '+$code)};)ps"
    R"ps($after=[int64](Get-CimInstance -ClassName Win32_LogicalDisk|)ps"
    R"ps(Where-Object{$_.DeviceID -eq 'C:'}).FreeSpace;)ps"
    R"ps(if($after -lt $before){throw 'free space decreased during cleanup'};)ps"
    R"ps([ordered]@{before_free_bytes=$before;after_free_bytes=$after;recovered_bytes=$after-$before;)ps"
    R"ps(scope='windows_owned_disposable_caches'}|ConvertTo-Json -Compress)ps";

// Every command that would print the volume or its protectors is silenced:
// a recovery password goes from Windows to Entra ID and nowhere else.
const std::string_view kEnableBitlockerScript =
    R"ps($ErrorActionPreference='Stop';$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;)ps"
    R"ps(if($volume.ProtectionStatus -eq 'On'){)ps"
    R"ps($protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|)ps"
    R"ps(Select-Object -First 1;)ps"
    R"ps(if($null -eq $protector){throw 'BitLocker is enabled without a recovery protector'};)ps"
    R"ps(BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId )ps"
    R"ps(-ErrorAction Stop|Out-Null;'bitlocker_enabled_and_escrow_requested';exit 0};)ps"
    R"ps(if($volume.VolumeStatus -ne 'FullyDecrypted'))ps"
    R"ps({throw 'BitLocker volume state is not eligible for a new fixed-policy enablement'};)ps"
    R"ps($tpm=Get-Tpm -ErrorAction Stop;)ps"
    R"ps(if(-not $tpm.TpmPresent -or -not $tpm.TpmReady){throw 'A ready TPM is required'};)ps"
    R"ps($joinPath='HKLM:\SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo';)ps"
    R"ps(if(-not (Test-Path -LiteralPath $joinPath) -or @(Get-ChildItem -LiteralPath $joinPath).Count -lt 1))ps"
    R"ps({throw 'Microsoft Entra device identity is required'};)ps"
    R"ps(Enable-BitLocker -MountPoint 'C:' -EncryptionMethod XtsAes256 -UsedSpaceOnly -TpmProtector )ps"
    R"ps(-SkipHardwareTest -ErrorAction Stop|Out-Null;)ps"
    R"ps(Add-BitLockerKeyProtector -MountPoint 'C:' -RecoveryPasswordProtector -ErrorAction Stop|Out-Null;)ps"
    R"ps($volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;)ps"
    R"ps($protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|)ps"
    R"ps(Select-Object -First 1;)ps"
    R"ps(if($null -eq $protector){throw 'BitLocker recovery protector was not created'};)ps"
    R"ps(BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId )ps"
    R"ps(-ErrorAction Stop|Out-Null;$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;)ps"
    R"ps(if($volume.VolumeStatus -ne 'EncryptionInProgress' -and $volume.VolumeStatus -ne 'FullyEncrypted'))ps"
    R"ps({throw 'BitLocker encryption did not start'};'bitlocker_enabled_and_escrow_requested')ps";

const std::string_view kEscrowBitlockerScript =
    R"ps($ErrorActionPreference='Stop';$volume=Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop;)ps"
    R"ps(if($volume.ProtectionStatus -ne 'On'){throw 'BitLocker protection is not enabled'};)ps"
    R"ps($protector=$volume.KeyProtector|Where-Object{$_.KeyProtectorType -eq 'RecoveryPassword'}|)ps"
    R"ps(Select-Object -First 1;)ps"
    R"ps(if($null -eq $protector){throw 'BitLocker recovery protector is missing'};)ps"
    R"ps(BackupToAAD-BitLockerKeyProtector -MountPoint 'C:' -KeyProtectorId $protector.KeyProtectorId )ps"
    R"ps(-ErrorAction Stop|Out-Null;)ps"
    R"ps($verified=(Get-BitLockerVolume -MountPoint 'C:' -ErrorAction Stop).KeyProtector)ps"
    R"ps(|Where-Object{$_.KeyProtectorId -eq $protector.KeyProtectorId};)ps"
    R"ps(if($null -eq $verified){throw 'BitLocker recovery protector changed during escrow'};)ps"
    R"ps('escrow_requested_and_local_protector_verified')ps";

std::string remove_local_administrator_script(std::string_view sid) {
  return R"ps($ErrorActionPreference='Stop';$sid=)ps" + quoted(sid) +
         R"ps(;$group='S-1-5-32-544';)ps"
         R"ps($member=Get-LocalGroupMember -SID $group|Where-Object{[string]$_.SID -eq $sid}|)ps"
         R"ps(Select-Object -First 1;)ps"
         R"ps(if($null -eq $member){'already_absent';exit 0};)ps"
         R"ps(Remove-LocalGroupMember -SID $group -Member $member -ErrorAction Stop;)ps"
         R"ps($remaining=Get-LocalGroupMember -SID $group|Where-Object{[string]$_.SID -eq $sid};)ps"
         R"ps(if($null -ne $remaining){throw 'principal remains in local Administrators'};'removed_and_verified')ps";
}

// A missing key is created with its missing parents; an existing one is left
// as it is (New-Item -Force would replace it and drop its other values).
std::string machine_inactivity_lock_script(std::uint32_t seconds) {
  const std::string n = std::to_string(seconds);
  return R"ps($ErrorActionPreference='Stop';)ps"
         R"ps($path='HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System';)ps"
         R"ps(if(-not (Test-Path -LiteralPath $path)){New-Item -Path $path -Force|Out-Null};)ps"
         R"ps(New-ItemProperty -LiteralPath $path -Name 'InactivityTimeoutSecs' -PropertyType DWord -Value )ps" +
         n + R"ps( -Force|Out-Null;)ps"
             R"ps($actual=[int](Get-ItemProperty -LiteralPath $path -Name 'InactivityTimeoutSecs').InactivityTimeoutSecs;)ps"
             R"ps(if($actual -ne )ps" +
         n + R"ps(){throw 'machine inactivity-lock verification failed'};)ps"
             R"ps(Write-Output 'machine_inactivity_lock_verified')ps";
}

std::string external_storage_policy_script(std::uint32_t deny_all, std::uint32_t deny_write) {
  const std::string all = std::to_string(deny_all);
  const std::string write = std::to_string(deny_write);
  return R"ps($ErrorActionPreference='Stop';)ps"
         R"ps($root='HKLM:\SOFTWARE\Policies\Microsoft\Windows\RemovableStorageDevices';)ps"
         R"ps($disk=$root+'\{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}';)ps"
         R"ps(foreach($key in @($root,$disk)){if(-not (Test-Path -LiteralPath $key)){New-Item -Path $key -Force|)ps"
         R"ps(Out-Null}};)ps"
         R"ps(New-ItemProperty -LiteralPath $root -Name 'Deny_All' -PropertyType DWord -Value )ps" +
         all + R"ps( -Force|Out-Null;)ps"
               R"ps(New-ItemProperty -LiteralPath $disk -Name 'Deny_Write' -PropertyType DWord -Value )ps" +
         write + R"ps( -Force|Out-Null;)ps"
                 R"ps($denyAll=[int](Get-ItemProperty -LiteralPath $root -Name 'Deny_All').Deny_All;)ps"
                 R"ps($denyWrite=[int](Get-ItemProperty -LiteralPath $disk -Name 'Deny_Write').Deny_Write;)ps"
                 R"ps(if($denyAll -ne )ps" +
         all + R"ps( -or $denyWrite -ne )ps" + write +
         R"ps(){throw 'external storage policy verification failed'};)ps"
         R"ps(Write-Output 'external_storage_policy_verified')ps";
}

std::string trusted_root_script(std::string_view base64_file, std::string_view sha1_upper,
                                std::string_view sha256_upper) {
  const std::string sha1 = quoted(sha1_upper);
  const std::string sha256 = quoted(sha256_upper);
  return R"ps($ErrorActionPreference='Stop';)ps"
         R"ps($bytes=[Convert]::FromBase64String([System.IO.File]::ReadAllText()ps" +
         quoted(base64_file) +
         R"ps());)ps"
         R"ps(if($bytes.Length -lt 64 -or $bytes.Length -gt 64000){throw 'certificate size invalid'};)ps"
         R"ps($sha256=[BitConverter]::ToString([System.Security.Cryptography.SHA256]::Create().ComputeHash($bytes)).Replace('-','');)ps"
         R"ps($sha1=[BitConverter]::ToString([System.Security.Cryptography.SHA1]::Create().ComputeHash($bytes)).Replace('-','');)ps"
         R"ps(if($sha256 -cne )ps" +
         sha256 + R"ps( -or $sha1 -cne )ps" + sha1 +
         R"ps(){throw 'certificate digest mismatch'};)ps"
         R"ps($cert=[System.Security.Cryptography.X509Certificates.X509Certificate2]::new($bytes);)ps"
         R"ps(if($cert.Subject -ne $cert.Issuer){throw 'certificate is not self-issued'};)ps"
         R"ps($now=[DateTime]::UtcNow;)ps"
         R"ps(if($cert.NotBefore.ToUniversalTime() -gt $now -or $cert.NotAfter.ToUniversalTime() -lt $now.AddDays(30)))ps"
         R"ps({throw 'certificate validity window refused'};)ps"
         R"ps($basic=$cert.Extensions|Where-Object{$_.Oid.Value -eq '2.5.29.19'}|Select-Object -First 1;)ps"
         R"ps($usage=$cert.Extensions|Where-Object{$_.Oid.Value -eq '2.5.29.15'}|Select-Object -First 1;)ps"
         R"ps(if($null -eq $basic -or $null -eq $usage){throw 'certificate signing extensions missing'};)ps"
         R"ps($constraints=[System.Security.Cryptography.X509Certificates.X509BasicConstraintsExtension]::new($basic,$basic.Critical);)ps"
         R"ps($keyUsage=[System.Security.Cryptography.X509Certificates.X509KeyUsageExtension]::new($usage,$usage.Critical);)ps"
         R"ps(if(-not $constraints.CertificateAuthority -or )ps"
         R"ps(-not $keyUsage.KeyUsages.HasFlag([System.Security.Cryptography.X509Certificates.X509KeyUsageFlags]::KeyCertSign)))ps"
         R"ps({throw 'certificate is not a signing CA'};)ps"
         R"ps($store=[System.Security.Cryptography.X509Certificates.X509Store]::new()ps"
         R"ps([System.Security.Cryptography.X509Certificates.StoreName]::Root,)ps"
         R"ps([System.Security.Cryptography.X509Certificates.StoreLocation]::LocalMachine);)ps"
         R"ps($store.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadWrite);$store.Add($cert);)ps"
         R"ps($store.Close();)ps"
         R"ps($check=[System.Security.Cryptography.X509Certificates.X509Store]::new()ps"
         R"ps([System.Security.Cryptography.X509Certificates.StoreName]::Root,)ps"
         R"ps([System.Security.Cryptography.X509Certificates.StoreLocation]::LocalMachine);)ps"
         R"ps($check.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadOnly);)ps"
         R"ps($found=$check.Certificates.Find([System.Security.Cryptography.X509Certificates.X509FindType]::FindByThumbprint,)ps" +
         sha1 +
         R"ps(,$false);$check.Close();)ps"
         R"ps(if($found.Count -ne 1 -or $found[0].Thumbprint -cne )ps" +
         sha1 +
         R"ps(){throw 'trusted-root verification failed'};)ps"
         R"ps(Write-Output 'trusted_root_certificate_verified')ps";
}

}  // namespace elev::policy
