// The observation texts: the generation header above the element list, or
// the DELTA form that lists only what changed since the caller last looked.
#pragma once

#include <string>

#include "cuexec/context_cache.h"
#include "desktop/observation.h"

namespace agent_core {

// "ENGINE_GENERATION {generation}", a line feed and the whole element list.
// Records the list as seen.
std::string render_observation_full(CuContext& context);

// The DELTA form when the context came from the cache and the switch is on,
// else the full form. The changes are those since the list the caller last
// saw: the latest observation's and those of any observation in between (an
// element both added and removed unseen is in neither list). Records the
// list as seen.
std::string render_observation_delta(CuContext& context);

// The DELTA text of given changes, as it is written.
std::string delta_text(const desktop::DesktopContext& context, const desktop::Observation& changes);

// The changes from the ids of `seen_ids` to the context's current entries.
desktop::Observation changes_since_seen(const CuContext& context);

}  // namespace agent_core
