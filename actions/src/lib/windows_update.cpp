#include "actions/windows_update.h"

#include "actions/powershell.h"

namespace actions {
namespace {

// Each statement on its own line here; the script is their join with ";".
// Result codes 2 (succeeded) and 3 (succeeded with errors) count as success.
// The codes are cast to int[] so that ConvertTo-Json writes plain arrays.
constexpr std::string_view kStatements[] = {
    "$ErrorActionPreference='Stop'",
    "function Write-UpdateRecord($i,$f,$st,$r,$rc,$fc,$rb){ConvertTo-Json -Compress -InputObject "
    "([ordered]@{installed=[int]$i;failed=[int]$f;stage=[string]$st;result=[string]$r;result_code=[int]$rc;"
    "failure_codes=[int[]]@($fc);reboot_required=[bool]$rb})}",
    "$session=New-Object -ComObject 'Microsoft.Update.Session'",
    "$found=$session.CreateUpdateSearcher().Search(\"__CRITERIA__\")",
    "$coll=New-Object -ComObject 'Microsoft.Update.UpdateColl'",
    "foreach($u in $found.Updates){if(-not $u.EulaAccepted){$u.AcceptEula()};[void]$coll.Add($u)}",
    "if($coll.Count -eq 0){Write-UpdateRecord 0 0 'complete' 'nothing_applicable' 2 @() $false;exit 0}",
    "$downloader=$session.CreateUpdateDownloader()",
    "$downloader.Updates=$coll",
    "$download=$downloader.Download()",
    "if($download.ResultCode -ne 2 -and $download.ResultCode -ne 3){Write-UpdateRecord 0 $coll.Count 'download' "
    "'download_failed' $download.ResultCode @() $false;exit 1}",
    "$installer=$session.CreateUpdateInstaller()",
    "$installer.Updates=$coll",
    "$install=$installer.Install()",
    "$installed=0",
    "$failed=0",
    "$codes=New-Object 'System.Collections.Generic.List[int]'",
    "for($k=0;$k -lt $coll.Count;$k++){$one=$install.GetUpdateResult($k);if($one.ResultCode -eq 2 -or "
    "$one.ResultCode -eq 3){$installed++}else{$failed++;$codes.Add([int]$one.HResult)}}",
    "$distinct=New-Object 'System.Collections.Generic.List[int]'",
    "foreach($c in $codes){if($distinct.Count -lt 20 -and -not $distinct.Contains($c)){$distinct.Add($c)}}",
    "Write-UpdateRecord $installed $failed 'install' 'completed' $install.ResultCode $distinct.ToArray() "
    "$install.RebootRequired",
    "$succeeded=($install.ResultCode -eq 2 -or $install.ResultCode -eq 3)",
    "if(-not $succeeded -or $failed -gt 0){exit 1}",
    "exit 0",
};

std::string join_statements() {
  std::string out;
  for (std::string_view s : kStatements) {
    if (!out.empty()) out += ';';
    out += s;
  }
  return out;
}

}  // namespace

std::string_view update_script_template() {
  static const std::string script = join_statements();
  return script;
}

std::string update_script(std::string_view criteria) {
  std::string out;
  std::string_view rest = update_script_template();
  for (std::size_t at; (at = rest.find(kUpdateCriteriaPlaceholder)) != std::string_view::npos;) {
    out += rest.substr(0, at);
    out += criteria;
    rest.remove_prefix(at + kUpdateCriteriaPlaceholder.size());
  }
  out += rest;
  return out;
}

CommandOutcome run_update_script(std::string_view criteria) {
  return run_powershell_timed(update_script(criteria), kUpdateScriptTimeoutSecs);
}

}  // namespace actions
