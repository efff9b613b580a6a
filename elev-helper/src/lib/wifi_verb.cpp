// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_install_managed_wifi(const ElevRequest&, const elevation::InstallManagedWifi&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
