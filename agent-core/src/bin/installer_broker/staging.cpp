#include "staging.h"

#include <system_error>
#include <vector>

#include "actions/artifacts.h"
#include "actions/command.h"
#include "actions/powershell.h"
#include "agent-core/broker_clock.h"
#include "common/error.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/known_paths.h"
#include "platform/os_error.h"
#include "platform/protected_dir.h"

namespace broker_host {
namespace {

constexpr std::string_view kStagingLogTarget = "broker_host::staging";

const char* kVerificationFailed = "interactive installer failed size or digest verification";

}  // namespace

std::filesystem::path staging_dir() {
  std::filesystem::path root = platform::own_install_dir();
  if (root.empty()) return {};
  return root / "interactive-staging";
}

common::Result<StagedInstaller> stage_installer(const BrokerArgs& args) {
  if (auto fault = actions::interactive_installer_identity_fault(args.artifact_url, args.artifact_sha256,
                                                                 args.signer_thumbprint)) {
    return common::make_error(std::string(*fault));
  }
  if (!actions::is_valid_installer_op_id(args.op_id)) return common::make_error("invalid interactive-installer operation id");

  std::filesystem::path dir = staging_dir();
  if (dir.empty()) return common::make_error("cannot resolve protected interactive-installer staging root");
  // A folder another account made first, or a link in its place, is
  // refused: its owner could change its access list again whatever icacls
  // sets, and swap the installer between its checks and its start.
  if (common::Status made = platform::ensure_protected_dir(dir); !made.ok()) {
    return common::make_error("create protected interactive-installer staging directory failed: " + made.error().text);
  }

  actions::CommandOutcome acl = actions::broker::run_command(
      "icacls.exe", {dir.string(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"},
      kIcaclsTimeoutSecs);
  if (!acl.ok) return common::make_error("could not secure interactive-installer staging directory for SYSTEM and Administrators only");

  const std::string name = "tavrelon-interactive-" + args.op_id + ".exe";
  std::filesystem::path staged = dir / name;
  // A link or another account's file in the installer's place is refused,
  // not followed or replaced; anything else there is gone before the
  // download, or curl fails on it.
  if (common::Status cleared = platform::remove_file_in_protected_dir(dir, name); !cleared.ok()) return cleared.error();

  actions::CommandOutcome download = actions::broker::run_command(
      "curl.exe",
      {"--fail", "--silent", "--show-error", "--proto", "=https", "--tlsv1.2", "--max-time", "600", "--output",
       staged.string(), args.artifact_url},
      kCurlTimeoutSecs);
  if (!download.ok) {
    remove_staged_installer(staged);
    return common::make_error(download.stderr_text);
  }

  common::Result<StagedInstaller> held = [&]() -> common::Result<StagedInstaller> {
    common::Result<platform::HeldFile> file = platform::open_file_in_protected_dir(dir, name);
    if (!file.ok()) return common::make_error(kVerificationFailed);
    common::Result<std::uint64_t> size = file->size();
    if (!size.ok() || *size == 0 || *size > kMaxInstallerBytes) return common::make_error(kVerificationFailed);
    common::Result<std::string> digest = actions::held_file_sha256(*file);
    if (!digest.ok() || digest.value() != common::ascii_lower(args.artifact_sha256)) {
      return common::make_error(kVerificationFailed);
    }
    return StagedInstaller{staged, std::move(*file)};
  }();
  // Closed by now on failure, so Windows lets it be deleted.
  if (!held.ok()) remove_staged_installer(staged);
  return held;
}

void remove_staged_installer(const std::filesystem::path& staged) {
  common::Status removed =
      platform::remove_file_in_protected_dir(staged.parent_path(), staged.filename().string());
  // A deletion the system declines is not reported: what is left shows it.
  std::error_code ec;
  if (removed.ok() && !std::filesystem::exists(std::filesystem::symlink_status(staged, ec))) return;
  const std::string why = removed.ok() ? "it is still there" : common::chain_text(removed.error());
  common::log::warn(kStagingLogTarget, "installer broker could not remove its staged installer " +
                                           staged.string() + ": " + why);
}

common::Status recheck_installer_digest(const platform::HeldFile& staged, std::string_view artifact_sha256) {
  // Streamed rather than read whole: the held file cannot change between
  // the readings, and the broker need not hold up to 2 GiB in memory.
  common::Result<std::string> digest = actions::held_file_sha256(staged);
  if (!digest.ok()) {
    // The broker reports the system's error alone, which is the innermost
    // cause.
    const common::Error* e = &digest.error();
    while (e->cause) e = e->cause.get();
    return common::make_error(e->text);
  }
  if (!common::equals_ignore_ascii_case(digest.value(), artifact_sha256)) {
    return common::make_error("interactive installer digest changed before broker launch");
  }
  return common::ok_status();
}

std::string signer_check_script(const std::filesystem::path& staged, std::string_view signer_thumbprint) {
  std::string path = actions::escape_powershell_single_quoted(staged.string());
  std::string thumbprint = actions::escape_powershell_single_quoted(common::ascii_upper(signer_thumbprint));
  return "$s=Get-AuthenticodeSignature -LiteralPath '" + path +
         "';if($s.Status -ne 'Valid' -or $null -eq $s.SignerCertificate -or "
         "([string]$s.SignerCertificate.Thumbprint).ToUpperInvariant() -ne '" +
         thumbprint + "'){exit 42}";
}

common::Status verify_installer_signer(const std::filesystem::path& staged, std::string_view signer_thumbprint,
                                       std::int64_t expires_unix) {
  const char* expired = "interactive installer Authenticode check did not finish before the authorization expired";
  std::int64_t left = expires_unix - agent_core::broker_unix_now();
  if (left <= 0) return common::make_error(expired);
  actions::broker::RunEnd end = actions::broker::run_to_end(
      "powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", signer_check_script(staged, signer_thumbprint)},
      static_cast<std::uint64_t>(left));
  switch (end.kind) {
    case actions::broker::RunEnd::Kind::Exited:
      if (end.exit_code == 0) return common::ok_status();
      return common::make_error("interactive installer Authenticode identity mismatch");
    case actions::broker::RunEnd::Kind::TimedOut:
      return common::make_error(expired);
    case actions::broker::RunEnd::Kind::NotStarted:
      break;
  }
  return common::make_error(end.error_text);
}

}  // namespace broker_host
