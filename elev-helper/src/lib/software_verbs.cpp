// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_package_action(const ElevRequest&, const elevation::PackageAction&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_signed_msi_action(const ElevRequest&, const elevation::SignedMsiAction&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_windows_update_install(const ElevRequest&, const elevation::WindowsUpdateInstall&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_windows_driver_update_install(const ElevRequest&, const elevation::WindowsDriverUpdateInstall&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
