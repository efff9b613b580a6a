#include "elev-helper/broker_launch.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "actions/artifacts.h"
#include "common/hex.h"
#include "common/log_queue.h"
#include "common/shared_names.h"
#include "lib/software/software_common.h"
#include "platform/env.h"
#include "platform/loopback_port.h"
#include "platform/paths.h"
#include "platform/protected_dir.h"
#include "platform/random.h"
#include "platform/session_launch.h"

namespace elev {
namespace {

namespace fs = std::filesystem;

std::mutex g_helper_dir_mutex;
fs::path g_helper_dir_override;

// Paths travel as UTF-8 in command lines and environment values.
common::Result<fs::path> helper_dir() {
  {
    std::lock_guard lock(g_helper_dir_mutex);
    if (!g_helper_dir_override.empty()) return g_helper_dir_override;
  }
  fs::path dir = platform::executable_path().parent_path();
  if (dir.empty()) return common::make_error("elevation helper install directory is unavailable");
  return dir;
}

struct InstalledBroker {
  fs::path path;
  platform::HeldFile file;  // held until the broker's process exists
};

// Only the broker installed beside the helper is ever started, and only one
// that no other account could have put there or changed: the service's
// account hands it the token. Nothing but a missing broker (or something that
// is no file and no link) counts as missing.
common::Result<InstalledBroker> installed_broker() {
  auto dir = helper_dir();
  if (!dir.ok()) return std::move(dir).error();
  const std::string name = platform::program_file_name(kBrokerProgramStem);
  fs::path broker = *dir / name;
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(broker, ec);
  if (!fs::is_regular_file(entry) && !fs::is_symlink(entry)) {
    return common::make_error("installed broker binary is missing");
  }
  constexpr std::string_view kChangeable = "installed broker binary may be changed by other accounts";
  if (auto holders = platform::check_protected_holders(*dir); !holders.ok()) {
    return common::wrap_error(std::string(kChangeable), std::move(holders).error());
  }
  auto held = platform::open_file_in_protected_dir(*dir, name);
  if (!held.ok()) return common::wrap_error(std::string(kChangeable), std::move(held).error());
  return InstalledBroker{std::move(broker), std::move(held).value()};
}

std::string fresh_token() {
  std::array<std::uint8_t, 32> bytes{};
  platform::random_bytes(bytes);
  return common::hex_encode(bytes);
}

// The broker (LocalSystem) writes its fatal error there by path, so the
// folder must be one that no other account can redirect or pre-fill; each
// launch starts from an empty file slot so the file describes the latest
// broker only.
common::Result<fs::path> prepare_diagnostics_file() {
  auto folder = prepare_diagnostics_folder();
  if (!folder.ok()) return std::move(folder).error();
  if (auto s = platform::remove_file_in_protected_dir(*folder, kDiagnosticsFileName); !s.ok()) {
    return std::move(s).error();
  }
  return *folder / fs::path(kDiagnosticsFileName);
}

common::Error launch_error(const platform::SessionLaunchOutcome& o) {
  using Step = platform::SessionLaunchStep;
  std::string text;
  switch (o.step) {
    case Step::NoActiveSession: text = "no active Windows desktop session"; break;
    case Step::ListProcesses: text = "WTSEnumerateProcessesW for interactive installer broker"; break;
    case Step::NoSystemWinlogon: text = "active session has no verified LocalSystem winlogon"; break;
    case Step::OpenWinlogon: text = "OpenProcess for verified LocalSystem winlogon"; break;
    case Step::OpenToken: text = "OpenProcessToken for verified LocalSystem winlogon"; break;
    case Step::DuplicateToken: text = "DuplicateTokenEx for interactive installer broker"; break;
    case Step::StartProcess: text = "CreateProcessAsUserW for interactive installer broker"; break;
    case Step::ExitedDuringStartup: {
      char code[9];
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(o.exit_code));
      text = std::string("interactive installer broker exited during startup with native code 0x") + code;
      break;
    }
    case Step::Started: text = "interactive installer broker started"; break;
  }
  if (o.system_error) return common::wrap_error(std::move(text), *o.system_error);
  return common::make_error(std::move(text));
}

}  // namespace

// Every account may create folders in the program-data folder: one made
// there first under this name would otherwise refuse every launch until an
// administrator removed it.
common::Result<fs::path> prepare_diagnostics_folder() {
  const fs::path folder = platform::program_data_dir() / fs::path(common::kProductFolderName);
  auto moved = platform::reclaim_protected_dir(folder);
  if (!moved.ok()) return std::move(moved).error();
  if (*moved) {
    common::log_queue::post(common::log_queue::Stream::Error,
                            "diagnostics folder " + path_text(folder) + " was not a protected folder: moved it to " +
                                path_text(**moved) + " and made a protected one in its place");
  }
  return folder;
}

std::string quote_argument(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c != '"') out += c;
  }
  out += '"';
  return out;
}

std::string broker_command_line(std::string_view broker_path, std::string_view op_id, std::string_view artifact_url,
                                std::string_view artifact_sha256, std::string_view signer_thumbprint,
                                std::int64_t expires_unix) {
  std::string line = quote_argument(broker_path);
  for (std::string_view item : {op_id, artifact_url, artifact_sha256, signer_thumbprint}) {
    line += ' ';
    line += quote_argument(item);
  }
  line += ' ';
  line += std::to_string(expires_unix);
  return line;
}

std::u16string build_broker_environment(const std::vector<common::EnvEntry>& entries) {
  return common::encode_env_block(entries);
}

common::Result<BrokerEndpoint> launch_interactive_broker(std::string_view op_id, std::string_view artifact_url,
                                                         std::string_view artifact_sha256,
                                                         std::string_view signer_thumbprint,
                                                         std::int64_t expires_unix) {
  if (!actions::is_valid_installer_op_id(op_id)) return common::make_error("invalid broker operation identity");
  auto broker = installed_broker();
  if (!broker.ok()) return std::move(broker).error();
  auto port = platform::free_loopback_port();
  if (!port.ok()) return std::move(port).error();
  BrokerEndpoint endpoint{"127.0.0.1:" + std::to_string(*port), fresh_token()};

  // The broker gets the system paths it and its installer need, and nothing
  // else of the helper's settings (the verification key least of all).
  std::vector<common::EnvEntry> env = common::allowed_installer_entries(platform::env_snapshot());
  auto diagnostics = prepare_diagnostics_file();
  if (!diagnostics.ok()) return std::move(diagnostics).error();
  env.emplace_back(common::kLocalBridgeBindVar, endpoint.bind);
  env.emplace_back(common::kDesktopAgentTokenVar, endpoint.token);
  env.emplace_back(common::kInstallerBrokerDiagnosticVar, path_text(*diagnostics));
  common::sort_env_entries(env);

  platform::ConsoleSessionLaunch launch;
  launch.command_line = broker_command_line(path_text(broker->path), op_id, artifact_url, artifact_sha256,
                                            signer_thumbprint, expires_unix);
  launch.held_program = &broker->file;
  launch.environment_block = build_broker_environment(env);
  launch.startup_wait = std::chrono::milliseconds(2000);
  platform::SessionLaunchOutcome outcome = platform::launch_in_console_session(launch);
  if (!outcome.started()) return launch_error(outcome);
  return endpoint;
}

namespace broker_launch_testing {

void set_helper_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_helper_dir_mutex);
  g_helper_dir_override = dir;
}

}  // namespace broker_launch_testing

}  // namespace elev
