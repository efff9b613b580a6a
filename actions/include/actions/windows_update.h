// Installing pending Windows updates through the Windows Update Agent, driven
// by one PowerShell script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "actions/command.h"

namespace actions {

inline constexpr std::string_view kSoftwareUpdateCriteria = "IsInstalled=0 and Type='Software'";
inline constexpr std::string_view kDriverUpdateCriteria = "IsInstalled=0 and Type='Driver'";
inline constexpr std::string_view kUpdateCriteriaPlaceholder = "__CRITERIA__";
inline constexpr std::uint64_t kUpdateScriptTimeoutSecs = 2700;

// The one-line script. It searches with the criteria, accepts EULAs, downloads
// and installs, and prints one compact JSON record:
// {"installed":N,"failed":N,"stage":"complete|download|install",
//  "result":"nothing_applicable|download_failed|completed","result_code":N,
//  "failure_codes":[...],"reboot_required":bool}
// It exits 1 when the download or the install failed or an update failed.
std::string_view update_script_template();
// The template with every placeholder replaced by `criteria` as given.
std::string update_script(std::string_view criteria);

// Runs update_script(criteria) through run_powershell_timed with 2700 s.
CommandOutcome run_update_script(std::string_view criteria);

}  // namespace actions
