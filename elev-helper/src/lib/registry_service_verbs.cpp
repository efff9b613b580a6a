// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_apply_change_hklm(const ElevRequest&, const elevation::ApplyChangeHklm&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_service_control(const ElevRequest&, const elevation::ServiceControl&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
