// Resolving a caller's element reference against the live window, and the
// hint that tells the caller what came closest when it cannot be resolved.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop_context.h"

namespace desktop {

// Observes the window round after round (pauses of 60, 120, 240 and then 400
// ms) until the reference names an element of non-zero size that is on
// screen and enabled, and answers its id: by id for an id reference, else by
// exact name, part of a name, then fuzzy score (at least 0.72), preferring
// actionable elements. Nothing when the limit passed or the context's abort
// flag was set; the first round always runs.
std::optional<std::uint32_t> wait_for_element(DesktopContext& context, std::string_view reference,
                                              std::chrono::milliseconds limit);

// The entry a reference names in the context's present entries, if any (one
// round of wait_for_element without the usability check).
const ElementEntry* resolve_element_reference(const DesktopContext& context, std::string_view reference);

// The hint for a reference that could not be resolved: the window's label and
// element count, then the closest names or the advice to observe again. One
// line: control characters are written as spaces.
std::string closest_match_hint(const DesktopContext& context, std::string_view reference);

}  // namespace desktop
