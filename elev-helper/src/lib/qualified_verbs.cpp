// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_apply_qualified_windows_configuration(const ElevRequest&, const elevation::ApplyQualifiedWindowsConfiguration&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_rollback_qualified_windows_configuration(const ElevRequest&, const elevation::RollbackQualifiedWindowsConfiguration&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
