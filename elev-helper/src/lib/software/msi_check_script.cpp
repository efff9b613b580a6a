#include "msi_check_script.h"

#include <vector>

#include "actions/powershell.h"
#include "common/text.h"

namespace elev {
namespace {

// Every text placed between single quotes goes through the quoting helper,
// also those already checked to be hexadecimal or a GUID.
std::string quoted_upper(std::string_view text) {
  return actions::escape_powershell_single_quoted(common::ascii_upper(text));
}

// The statements that read the file's Authenticode signature into $s.
std::vector<std::string> signature_read(std::string_view path) {
  return {"$ErrorActionPreference='Stop'", "$path='" + actions::escape_powershell_single_quoted(path) + "'",
          "$s=Get-AuthenticodeSignature -LiteralPath $path"};
}

struct PropertyCheck {
  std::string_view property;
  std::string expected;  // already upper case and quoted
  std::string_view missing;
  std::string_view mismatch;
};

// Reads one property of the package's Property table and compares it, then
// releases the COM objects so that the file is not held open afterwards.
void append_property_check(std::vector<std::string>& s, const PropertyCheck& c) {
  s.push_back("$installer=New-Object -ComObject WindowsInstaller.Installer");
  s.push_back("$database=$installer.OpenDatabase($path,0)");
  s.push_back("$view=$database.OpenView(\"SELECT `Value` FROM `Property` WHERE `Property`='" + std::string(c.property) +
              "'\")");
  s.push_back("$view.Execute()");
  s.push_back("$record=$view.Fetch()");
  s.push_back("if($null -eq $record){throw '" + std::string(c.missing) + "'}");
  s.push_back("$actual=([string]$record.StringData(1)).ToUpperInvariant()");
  s.push_back("if($actual -ne '" + c.expected + "'){throw '" + std::string(c.mismatch) + "'}");
  s.push_back("$view.Close()");
  s.push_back("[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($view)");
  s.push_back("[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($database)");
  s.push_back("[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($installer)");
}

std::string joined(const std::vector<std::string>& statements) {
  std::string out;
  for (const std::string& s : statements) {
    if (!out.empty()) out += ';';
    out += s;
  }
  return out;
}

}  // namespace

std::string signed_msi_check_script(std::string_view path, std::string_view thumbprint, std::string_view product_code) {
  std::vector<std::string> s = signature_read(path);
  s.push_back("if($s.Status -ne 'Valid'){throw 'Authenticode signature is not valid'}");
  s.push_back(
      "if($null -eq $s.SignerCertificate -or ([string]$s.SignerCertificate.Thumbprint).ToUpperInvariant() -ne '" +
      quoted_upper(thumbprint) + "'){throw 'Authenticode signer mismatch'}");
  append_property_check(
      s, {"ProductCode", quoted_upper(product_code), "MSI ProductCode is missing", "MSI ProductCode mismatch"});
  s.push_back("'signature_and_product_verified'");
  return joined(s);
}

std::string agent_bundle_check_script(std::string_view path, std::string_view thumbprint,
                                      std::string_view upgrade_code) {
  std::vector<std::string> s = signature_read(path);
  s.push_back(
      "if($s.Status -ne 'Valid' -or $null -eq $s.SignerCertificate){throw 'bundle Authenticode signature is not "
      "valid'}");
  s.push_back("if(([string]$s.SignerCertificate.Thumbprint).ToUpperInvariant() -ne '" + quoted_upper(thumbprint) +
              "'){throw 'bundle Authenticode signer mismatch'}");
  append_property_check(
      s, {"UpgradeCode", quoted_upper(upgrade_code), "bundle UpgradeCode is missing", "bundle UpgradeCode mismatch"});
  s.push_back("'signature_and_upgrade_verified'");
  return joined(s);
}

}  // namespace elev
