// update_agent_bundle: upgrades the whole agent product from the MSI the
// agent left at its courier path, once the installed agent, the bundle's
// digest, signer and UpgradeCode all match, and hands it to Windows Installer
// without waiting for the installation.
//
// The enrollment token travels to Windows Installer as a property. Verbose
// and property logging ("v", "p", and "*", which includes "p") would write it
// into the installer's log in the clear, so the log keeps status, warnings,
// errors, action starts and records, and the out-of-memory and disk-space
// reports only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "actions/powershell.h"
#include "common/text.h"
#include "elev-helper/agent_update.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/settings.h"
#include "elev-helper/software.h"
#include "lib/software/msi_check_script.h"
#include "lib/software/software_common.h"
#include "main/console_line.h"
#include "platform/detached_process.h"
#include "platform/file_replace.h"
#include "platform/known_paths.h"

namespace elev {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxBundleBytes = 536870912;
constexpr std::uint64_t kMaxAgentBytes = std::uint64_t{1} << 29;
constexpr std::string_view kInstallerLogOption = "/liwearmo";
constexpr std::string_view kNoIdentityWarning =
    "no installed agent identity in the service Environment \xE2\x80\x94 upgrading without the legacy removal "
    "properties; if this machine is on a pre-0.2.12 build the removal may fail its own launch conditions";

using Bytes = std::vector<std::uint8_t>;

// The verified copy beside the helper; removed when verification fails,
// otherwise left for Windows Installer.
class VerifiedCopy {
 public:
  explicit VerifiedCopy(fs::path path) : path_(std::move(path)) {}
  ~VerifiedCopy() {
    if (discard_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  VerifiedCopy(const VerifiedCopy&) = delete;
  VerifiedCopy& operator=(const VerifiedCopy&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { discard_ = false; }

 private:
  fs::path path_;
  bool discard_ = true;
};

// The checks up to the bundle's own bytes; the failure's text, or the bytes.
common::Result<Bytes> verified_courier_bytes(const std::string& op_id, const elevation::UpdateAgentBundle& v,
                                             const std::optional<std::string>& upgrade_code) {
  if (!is_valid_operation_id(op_id)) return common::make_error("invalid bundle update operation identity");
  if (!common::equals_ignore_ascii_case(v.staged_path, path_text(agent_courier_path()))) {
    return common::make_error("bundle update staging path is not the fixed courier path");
  }
  if (!upgrade_code || !common::equals_ignore_ascii_case(v.upgrade_code, *upgrade_code)) {
    return common::make_error("bundle update UpgradeCode is not The Tavrelon Agent");
  }
  if (!is_hex_of_allowed_length(v.replaces_sha256, {64}) || !is_hex_of_allowed_length(v.sha256, {64}) ||
      !is_hex_of_allowed_length(v.signer_thumbprint, {40, 64})) {
    return common::make_error("bundle update identity is malformed");
  }
  auto installed = read_whole_file(installed_agent_path(), kMaxAgentBytes);
  if (!installed.ok()) return std::move(installed).error();
  if (!installed->has_value()) return common::make_error(too_large_text(kMaxAgentBytes));
  if (!digest_equals(**installed, v.replaces_sha256)) {
    return common::make_error("installed agent does not match the cloud-authorized source build");
  }
  auto courier = read_whole_file(agent_courier_path(), kMaxBundleBytes);
  if (!courier.ok()) return std::move(courier).error();
  if (!courier->has_value() || (*courier)->empty()) return common::make_error("staged bundle size is invalid");
  if (!digest_equals(**courier, v.sha256)) {
    return common::make_error("staged bundle does not match the cloud-signed sha256");
  }
  return std::move(**courier);
}

std::vector<std::string> installer_arguments(const fs::path& copy, const std::optional<AgentIdentity>& identity) {
  std::vector<std::string> args{"/i",
                                path_text(copy),
                                "/qn",
                                "/norestart",
                                "KX_AGENT_SELF_UPDATE=1",
                                std::string(kInstallerLogOption),
                                path_text(agent_bundle_log_path())};
  if (identity) {
    args.push_back("KX_AGENT_MACHINE_ID=" + identity->machine_id);
    args.push_back("AGENT_ENROLLMENT_CREDENTIAL=" + identity->enrollment_token);
  }
  return args;
}

common::Status update_bundle(const std::string& op_id, const elevation::UpdateAgentBundle& v) {
  const std::optional<std::string> upgrade_code = agent_upgrade_code();
  auto bytes = verified_courier_bytes(op_id, v, upgrade_code);
  if (!bytes.ok()) return std::move(bytes).error();

  const fs::path dir = platform::own_install_dir();
  if (dir.empty()) return common::make_error("elevation helper install directory is unavailable");
  VerifiedCopy copy(dir / (".tavrelon-agent-update-" + op_id + ".msi"));
  std::error_code ignored;
  fs::remove(copy.path(), ignored);
  if (auto written = platform::write_program_file(copy.path(), *bytes); !written.ok()) {
    // Whatever is there now is not ours to delete.
    copy.keep();
    return written;
  }
  actions::CommandOutcome checked =
      actions::run_powershell(agent_bundle_check_script(path_text(copy.path()), v.signer_thumbprint, *upgrade_code));
  if (!checked.ok) return common::make_error(checked.stderr_text);
  auto reread = read_whole_file(copy.path(), kMaxBundleBytes);
  if (!reread.ok()) return std::move(reread).error();
  if (!reread->has_value() || !digest_equals(**reread, v.sha256)) {
    return common::make_error("protected bundle changed after identity verification");
  }
  copy.keep();

  const std::optional<AgentIdentity> identity = read_agent_identity();
  if (!identity) write_line(stderr, std::string(kNoIdentityWarning));
  return platform::start_detached("msiexec.exe", installer_arguments(copy.path(), identity));
}

}  // namespace

ElevResponse handle_update_agent_bundle(const ElevRequest& r, const elevation::UpdateAgentBundle& v) {
  if (auto refusal = expiry_refusal(v.expires_unix, "refused: agent bundle update authorization expired",
                                    "refused: agent bundle update authorization expiry is too far in the future")) {
    return *refusal;
  }
  if (auto done = update_bundle(r.op_id, v); !done.ok()) {
    return elevation::refused_response("refused: agent component bundle update failed closed: " + done.error().text);
  }
  return ElevResponse{true, "agent component bundle v" + v.version + " verified; Windows Installer started",
                      std::nullopt};
}

}  // namespace elev
