// update_agent: replaces one executable of an installed service with a build
// the cloud signed for, keeping the old file as "<target>.bak" until the new
// one runs.
//
// The old file is always moved aside before the new bytes are written: when
// that move fails the update stops with the old file untouched, so the only
// copy of a working build is never overwritten, and an answer says "rolled
// back" only when the old file really is back in place.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "actions/services.h"
#include "common/text.h"
#include "elev-helper/agent_update.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/protected_services.h"
#include "lib/software/software_common.h"
#include "platform/file_replace.h"

namespace elev {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kServiceWaitSecs = 30;
// Agent builds are tens of megabytes; anything near this is not one, and
// holding it in memory could take the helper down.
constexpr std::uint64_t kMaxBuildBytes = std::uint64_t{1} << 29;

std::string trimmed(std::string_view s) { return std::string(common::trim(s)); }

// The file's bytes, or the refusal text's detail.
common::Result<std::vector<std::uint8_t>> read_build(const fs::path& path) {
  auto read = read_whole_file(path, kMaxBuildBytes);
  if (!read.ok()) return std::move(read).error();
  if (!read->has_value()) return common::make_error(too_large_text(kMaxBuildBytes));
  return std::move(**read);
}

// Results ignored: the answer is decided already. A start that failed has
// nothing to wait for.
void start_and_wait(const std::string& service) {
  if (actions::sc_service_action(service, "start").ok) {
    (void)actions::wait_for_service_state(service, "RUNNING", kServiceWaitSecs);
  }
}

std::optional<std::string> argument_refusal(const elevation::UpdateAgent& v) {
  if (auto refusal = service_name_refusal(v.service)) return refusal;
  if (common::equals_ignore_ascii_case(common::trim(v.service), kServiceName)) {
    return "refused: the elevation helper cannot update itself (it would stop the process mid-swap)";
  }
  if (common::trim(v.staged_path).empty() || common::trim(v.target_path).empty()) {
    return "refused: empty staged_path/target_path";
  }
  if (!is_hex_of_allowed_length(common::trim(v.replaces_sha256), {64})) {
    return "refused: replaces_sha256 must be 64 hex chars";
  }
  if (!is_hex_of_allowed_length(common::trim(v.sha256), {64})) return "refused: sha256 must be 64 hex chars";
  return std::nullopt;
}

}  // namespace

ElevResponse handle_update_agent(const ElevRequest&, const elevation::UpdateAgent& v) {
  if (auto refusal = expiry_refusal(v.expires_unix, "refused: agent update authorization expired",
                                    "refused: agent update authorization expiry is too far in the future")) {
    return *refusal;
  }
  if (auto refusal = argument_refusal(v)) return elevation::refused_response(std::move(*refusal));

  const fs::path target = path_from_text(v.target_path);
  auto installed = read_build(target);
  if (!installed.ok()) return elevation::refused_response("refused: cannot read installed agent build: " + installed.error().text);
  if (!digest_equals(*installed, common::trim(v.replaces_sha256))) {
    return elevation::refused_response("refused: installed agent does not match the cloud-authorized source build");
  }
  auto staged = read_build(path_from_text(v.staged_path));
  if (!staged.ok()) return elevation::refused_response("refused: cannot read staged build: " + staged.error().text);
  if (!digest_equals(*staged, common::trim(v.sha256))) {
    return elevation::refused_response("refused: staged build does not match the cloud-signed sha256");
  }

  const std::string& service = v.service;
  actions::CommandOutcome stop = actions::sc_service_action(service, "stop");
  if (!stop.ok && !stop_result_not_active(stop.stdout_text) && !stop_result_not_active(stop.stderr_text)) {
    return elevation::refused_response("update aborted (nothing changed): could not stop '" + service + "': " + trimmed(stop.stderr_text));
  }
  if (!actions::wait_for_service_state(service, "STOPPED", kServiceWaitSecs)) {
    (void)actions::sc_service_action(service, "start");
    return elevation::refused_response("update aborted (nothing changed): '" + service + "' did not reach STOPPED within " +
                   std::to_string(kServiceWaitSecs) + "s");
  }

  const fs::path backup = path_from_text(v.target_path + ".bak");
  std::error_code ignored;
  fs::remove(backup, ignored);
  if (auto moved = platform::move_file_replacing(target, backup); !moved.ok()) {
    (void)actions::sc_service_action(service, "start");
    return elevation::refused_response("update aborted (nothing changed): could not move '" + v.target_path +
                   "' to its backup: " + moved.error().text);
  }
  if (auto written = platform::write_program_file(target, *staged); !written.ok()) {
    auto restored = platform::move_file_replacing(backup, target);
    start_and_wait(service);
    if (!restored.ok()) {
      return elevation::refused_response("update failed writing '" + v.target_path + "': " + written.error().text + " (ROLLBACK FAILED: " +
                     restored.error().text + "; previous build left at '" + path_text(backup) + "')");
    }
    return elevation::refused_response("update failed writing '" + v.target_path + "': " + written.error().text +
                   " (rolled back, service restarted)");
  }

  actions::CommandOutcome start = actions::sc_service_action(service, "start");
  if (start.ok && actions::wait_for_service_state(service, "RUNNING", kServiceWaitSecs)) {
    fs::remove(backup, ignored);
    return ElevResponse{true, "agent updated to v" + v.version + " (sha256 verified); '" + service + "' restarted",
                        std::nullopt};
  }
  // The move replaces the new file in one step: there is no moment without
  // a file at the target, and a failed move leaves the new build running.
  auto restored = platform::move_file_replacing(backup, target);
  start_and_wait(service);
  if (!restored.ok()) {
    return elevation::refused_response("update failed: v" + v.version + " failed to start '" + service +
                   "': " + trimmed(start.stderr_text) + " (ROLLBACK FAILED: " + restored.error().text +
                   "; previous build left at '" + path_text(backup) + "')");
  }
  return elevation::refused_response("update rolled back: v" + v.version + " failed to start '" + service +
                 "': " + trimmed(start.stderr_text));
}

}  // namespace elev
