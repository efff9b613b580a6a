// The action executor's four actions.
#pragma once

#include <variant>

#include "actions/command.h"
#include "actions/winget.h"

namespace actions {

struct InstallPackage {
  PackageRequest request;
};
struct UninstallPackage {
  PackageRequest request;
};
struct InstallSoftwareUpdates {};
struct InstallDriverUpdates {};

using AdminAction = std::variant<InstallPackage, UninstallPackage, InstallSoftwareUpdates, InstallDriverUpdates>;

// winget install / uninstall, or the Windows Update script with the software
// or driver criteria.
CommandOutcome execute_action(const AdminAction& action);

}  // namespace actions
