// The one-line PowerShell scripts that prove a staged MSI's Authenticode
// signer and one property of its database before Windows Installer gets it.
#pragma once

#include <string>
#include <string_view>

namespace elev {

// Signed MSI install: signer thumbprint and ProductCode; prints
// "signature_and_product_verified".
std::string signed_msi_check_script(std::string_view path, std::string_view thumbprint, std::string_view product_code);

// Agent bundle: signer thumbprint and UpgradeCode; prints
// "signature_and_upgrade_verified".
std::string agent_bundle_check_script(std::string_view path, std::string_view thumbprint,
                                      std::string_view upgrade_code);

}  // namespace elev
