#include "actions/admin_action.h"

#include "actions/windows_update.h"

namespace actions {

CommandOutcome execute_action(const AdminAction& action) {
  struct Dispatch {
    CommandOutcome operator()(const InstallPackage& a) const { return winget_package_command("install", a.request); }
    CommandOutcome operator()(const UninstallPackage& a) const {
      return winget_package_command("uninstall", a.request);
    }
    CommandOutcome operator()(const InstallSoftwareUpdates&) const {
      return run_update_script(kSoftwareUpdateCriteria);
    }
    CommandOutcome operator()(const InstallDriverUpdates&) const { return run_update_script(kDriverUpdateCriteria); }
  };
  return std::visit(Dispatch{}, action);
}

}  // namespace actions
