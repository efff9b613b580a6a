// Acting on one numbered element of a context: the verbs, the refusals, the
// choice between UI Automation patterns and synthetic input, and the helpers
// the executor uses for acts at explicit screen coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop/coordinates.h"
#include "desktop/desktop_context.h"
#include "desktop/screen_rect.h"

namespace desktop {

struct ActRequest {
  std::uint32_t element_id = 0;  // 7 for e7
  std::string verb;              // compared exactly
  std::string value;             // empty when the act has none
};

struct ActOutcome {
  // True once the act passed the refusals that send nothing (not allowed,
  // element missing, background mode); the executor's breaker counts these.
  bool acted = false;
  common::Result<std::string> result = common::make_error("");
};

// Performs the verb; answers the act text or the error.
ActOutcome act_on_element(DesktopContext& context, const ActRequest& request);

// "silent mode is read-only; enter takeover to act" without takeover,
// "aborted by kill-switch" after the chord; else allowed.
common::Status check_act_allowed(const DesktopContext& context);

// Sets force_visual for the verbs whose effect is best seen in pixels.
void note_visual_verb(DesktopContext& context, std::string_view verb);

// Clicks the point by the best means and names it: "uia" (the smallest
// clickable element's pattern, in the target's window at the point, else in
// the context's window), "postmessage", "sendinput", or "blocked" in
// background mode when nothing was delivered. Neither posted messages nor
// synthetic input are sent unless one of the target's windows is the one at
// the point; otherwise the refusal of window_at_point is the answer.
common::Result<std::string> choose_input_method(DesktopContext& context, ScreenPoint point);

// Which top-level windows at a point count as the target's.
enum class PointTarget {
  // The context's window, any window on an owner chain up to it (its
  // dialogs, theirs, ...), and the popups of its process that the latest
  // observation listed: where pointer input may go.
  WindowAndItsPopups,
  // The context's window alone: where the click before keystrokes may go,
  // since keys follow the foreground, which acts give the context's window.
  WindowOnly,
};

// Nothing when the root of the window under the point is one of the target's;
// else "refusing physical click at {x},{y}: the requested window is not
// topmost at that point" (or "could not resolve target window: {}" when the
// context's window handle cannot be read).
common::Status window_at_point(const DesktopContext& context, ScreenPoint point,
                               PointTarget accepted = PointTarget::WindowAndItsPopups);

// Brings the context's window to the foreground for keystrokes, or refuses.
common::Status ensure_foreground_for_typing(DesktopContext& context);

// Drags from the rectangle's centre by (dx, dy) on the input thread, input
// blocked, and waits until done.
void click_at(const ScreenRect& rect, std::int32_t dx, std::int32_t dy);

// Brings the context's window forward; answers "focus_window".
common::Result<std::string> focus_window(DesktopContext& context);

}  // namespace desktop
