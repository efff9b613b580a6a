// winget packages and pending Windows updates: one action of the actions
// library each, its outcome turned into the answer.
#include <algorithm>
#include <string>

#include "actions/admin_action.h"
#include "common/text.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/software.h"
#include "software_common.h"

namespace elev {
namespace {

bool is_operation_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

struct UpdateTexts {
  std::string_view expired;
  std::string_view too_far;
  std::string_view failed;
};

ElevResponse run_updates(std::int64_t expires_unix, const actions::AdminAction& action, const UpdateTexts& t) {
  if (auto refusal = expiry_refusal(expires_unix, t.expired, t.too_far)) {
    return *refusal;
  }
  actions::CommandOutcome out = actions::execute_action(action);
  // The script's JSON is on standard output also when it exits with 1; only
  // a success answers with it.
  if (out.ok) return elevation::message_response(true, out.stdout_text);
  return elevation::message_response(false, std::string(t.failed) + std::string(common::trim(out.stderr_text)));
}

}  // namespace

bool is_valid_operation_id(std::string_view op_id) {
  return !op_id.empty() && op_id.size() <= 64 && std::all_of(op_id.begin(), op_id.end(), is_operation_id_char);
}

ElevResponse handle_package_action(const ElevRequest&, const elevation::PackageAction& v) {
  if (auto refusal = expiry_refusal(v.expires_unix, "refused: package authorization expired",
                                    "refused: package authorization expiry is too far in the future")) {
    return *refusal;
  }
  actions::PackageRequest request{v.provider, v.package_id, v.version, v.source};
  const bool install = v.operation == elevation::InstallOperation::Install;
  actions::CommandOutcome out = install ? actions::execute_action(actions::InstallPackage{std::move(request)})
                                        : actions::execute_action(actions::UninstallPackage{std::move(request)});
  if (out.ok) return elevation::message_response(true, std::string("package ") + (install ? "install" : "uninstall") + " completed");
  std::string_view detail = common::trim(out.stderr_text);
  if (detail.empty()) detail = common::trim(out.stdout_text);
  return elevation::message_response(false, "package operation failed: " + std::string(detail));
}

ElevResponse handle_windows_update_install(const ElevRequest&, const elevation::WindowsUpdateInstall& v) {
  return run_updates(
      v.expires_unix, actions::InstallSoftwareUpdates{},
      {"refused: Windows Update authorization expired",
       "refused: Windows Update authorization expiry is too far in the future", "Windows Update failed: "});
}

ElevResponse handle_windows_driver_update_install(const ElevRequest&, const elevation::WindowsDriverUpdateInstall& v) {
  return run_updates(v.expires_unix, actions::InstallDriverUpdates{},
                     {"refused: Windows driver-update authorization expired",
                      "refused: Windows driver-update authorization expiry is too far in the future",
                      "Windows driver update failed: "});
}

}  // namespace elev
