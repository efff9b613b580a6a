// The element sources of an observation: the UI Automation tree of a root
// element, the Win32 child controls of the target window and the popup
// windows that belong to it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "desktop/automation_refs.h"
#include "desktop/screen_rect.h"
#include "desktop/ui_element.h"

namespace desktop {

// What one tree walk found: the root's rectangle (all zero when unreadable)
// and the elements with source "uia", in the order the search returned them.
struct ElementTreeWalk {
  ScreenRect root_rect;
  std::vector<UiElement> elements;
};

// One search of the root's subtree in the control view (on-screen elements
// only unless CU_NO_ONSCREEN_FILTER is defined) with the name, control type,
// rectangle and password flag cached. Fails when the cache request, the
// conditions, the search or the fetching of a found element fails.
common::Result<ElementTreeWalk> walk_element_tree(const UiaAutomationRef& automation, const UiaElementRef& root);

// One step of the child-window enumeration of the target window: appends the
// control to `list` when it is visible, has an area, and has text or an
// actionable role.
void collect_child_controls(WindowHandle child, std::vector<UiElement>& list);

// One step of the top-level window enumeration: appends `window` when it is a
// popup of the target: a system menu, a window the target owns, or a popup
// window of the target's process.
void collect_popup_windows(WindowHandle window, WindowHandle target, std::uint32_t target_pid,
                           std::vector<WindowHandle>& list);

}  // namespace desktop
