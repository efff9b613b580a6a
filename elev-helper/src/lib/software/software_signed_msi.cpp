// signed_msi_action: an MSI from the artifact store, installed only after its
// digest, its Authenticode signer and its ProductCode match the signed
// request; or an uninstall by ProductCode.
//
// The package is staged in a folder of the temporary folder that only SYSTEM
// and administrators can change, so that between the digest check and the
// end of the install nobody else can swap the file Windows Installer reads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "actions/artifacts.h"
#include "actions/command.h"
#include "actions/powershell.h"
#include "common/text.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/software.h"
#include "msi_check_script.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/protected_dir.h"
#include "software_common.h"

namespace elev {
namespace {

namespace fs = std::filesystem;
using actions::CommandOutcome;

constexpr std::string_view kSignedMsiStaging = "kx-elev-signed-msi";
constexpr std::uint64_t kDownloadTimeoutSecs = 660;
constexpr std::uint64_t kMsiexecTimeoutSecs = 1800;
constexpr std::uintmax_t kMaxMsiBytes = std::uintmax_t{1} << 31;

CommandOutcome failed(std::string text) { return CommandOutcome{"", std::move(text), false}; }

// The staged package; deleted when this ends, whatever happened meanwhile.
class StagedMsi {
 public:
  StagedMsi(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  ~StagedMsi() { (void)platform::remove_file_in_protected_dir(dir_, name_); }
  StagedMsi(const StagedMsi&) = delete;
  StagedMsi& operator=(const StagedMsi&) = delete;
  fs::path path() const { return dir_ / name_; }

 private:
  fs::path dir_;
  std::string name_;
};

bool digest_matches(const common::Result<std::string>& digest, std::string_view expected_lower) {
  return digest.ok() && *digest == expected_lower;
}

CommandOutcome install(const std::string& op_id, const elevation::SignedMsiAction& v) {
  if (!is_valid_operation_id(op_id)) return failed("invalid signed MSI operation id");
  const fs::path dir = platform::temp_dir() / kSignedMsiStaging;
  if (auto s = platform::ensure_protected_dir(dir); !s.ok()) {
    return failed("prepare signed MSI staging folder failed: " + s.error().text);
  }
  const std::string name = "tavrelon-signed-msi-" + op_id + ".msi";
  (void)platform::remove_file_in_protected_dir(dir, name);
  StagedMsi staged(dir, name);
  const std::string path = path_text(staged.path());
  const std::string expected = common::ascii_lower(v.artifact_sha256);

  CommandOutcome download =
      actions::run_command_accepting("curl.exe",
                                     {"--fail", "--silent", "--show-error", "--proto", "=https", "--tlsv1.2",
                                      "--max-time", "600", "--output", path, v.artifact_url},
                                     kDownloadTimeoutSecs, {0});
  if (!download.ok) return download;

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(staged.path(), ec);
  if (ec) return failed("inspect staged MSI failed: " + platform::os_error_text(ec));
  if (size < 1 || size > kMaxMsiBytes) return failed("signed MSI size is invalid");
  auto digest = actions::file_sha256(staged.path());
  if (!digest.ok()) return failed(digest.error().text);
  if (*digest != expected) return failed("signed MSI digest mismatch");

  CommandOutcome checked = actions::run_powershell(signed_msi_check_script(path, v.signer_thumbprint, v.product_code));
  if (!checked.ok) return checked;
  if (!digest_matches(actions::file_sha256(staged.path()), expected)) {
    return failed("signed MSI changed after signature verification");
  }
  return actions::run_command_accepting("msiexec.exe", {"/i", path, "/qn", "/norestart"}, kMsiexecTimeoutSecs,
                                        {0, 1641, 3010});
}

CommandOutcome uninstall(const elevation::SignedMsiAction& v) {
  return actions::run_command_accepting("msiexec.exe", {"/x", v.product_code, "/qn", "/norestart"}, kMsiexecTimeoutSecs,
                                        {0, 1605, 1641, 3010});
}

}  // namespace

ElevResponse handle_signed_msi_action(const ElevRequest& r, const elevation::SignedMsiAction& v) {
  if (auto refusal = expiry_refusal(v.expires_unix, "refused: signed MSI authorization expired",
                                    "refused: signed MSI authorization expiry is too far in the future")) {
    return *refusal;
  }
  CommandOutcome out;
  if (auto valid = actions::validate_signed_msi(v.product_code, v.artifact_url, v.artifact_sha256, v.signer_thumbprint);
      !valid.ok()) {
    out = failed(valid.error().text);
  } else if (v.operation == elevation::InstallOperation::Uninstall) {
    out = uninstall(v);
  } else {
    out = install(r.op_id, v);
  }
  if (out.ok) return ElevResponse{true, "signed MSI operation completed", std::nullopt};
  return ElevResponse{false, "signed MSI operation failed: " + std::string(common::trim(out.stderr_text)),
                      std::nullopt};
}

}  // namespace elev
