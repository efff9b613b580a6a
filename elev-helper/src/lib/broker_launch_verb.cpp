// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_interactive_installer_launch(const ElevRequest&, const elevation::InteractiveInstallerLaunch&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
