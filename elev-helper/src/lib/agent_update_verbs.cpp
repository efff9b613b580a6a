// Placeholder until these verbs are built: a clear refusal, never a success.
#include "elev-helper/handlers.h"

namespace elev {
ElevResponse handle_update_agent(const ElevRequest&, const elevation::UpdateAgent&) {
  return elevation::refused_response("refused: verb not available in this build");
}
ElevResponse handle_update_agent_bundle(const ElevRequest&, const elevation::UpdateAgentBundle&) {
  return elevation::refused_response("refused: verb not available in this build");
}
}  // namespace elev
