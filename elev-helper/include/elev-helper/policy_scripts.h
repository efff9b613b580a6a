// The fixed PowerShell scripts of the policy and maintenance verbs. Each one
// stops at the first failing command, throws a fixed text when its check of
// the result fails, and writes one success marker as its last output. The
// few values a request may choose were checked before they get here, and are
// still quoted as PowerShell literals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace elev::policy {

extern const std::string_view kRemoteWipeScript;
extern const std::string_view kEnableFirewallScript;
extern const std::string_view kWindowsHelloBaselineScript;
extern const std::string_view kRepairDefenderScript;
extern const std::string_view kRecoverDiskSpaceScript;
extern const std::string_view kEnableBitlockerScript;
extern const std::string_view kEscrowBitlockerScript;

// `sid`: an exact SID that is not a built-in or system principal.
std::string remove_local_administrator_script(std::string_view sid);
// `seconds`: 60 to 900.
std::string machine_inactivity_lock_script(std::uint32_t seconds);
// The two DWORDs of the storage mode, each 0 or 1.
std::string external_storage_policy_script(std::uint32_t deny_all, std::uint32_t deny_write);
// `base64_file`: the file holding the certificate's Base64 text (a certificate
// may be longer than a command line can carry); the digests in uppercase.
std::string trusted_root_script(std::string_view base64_file, std::string_view sha1_upper,
                                std::string_view sha256_upper);

}  // namespace elev::policy
