// Observation of one context: the numbered element list refreshed from the
// live window, what changed, and the element list text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "desktop/desktop_context.h"
#include "desktop/screen_rect.h"
#include "desktop/ui_element.h"

namespace desktop {

// A detached copy of a newly numbered element (no UI Automation reference).
struct AddedElement {
  std::string name;
  std::string role;
  std::string source;
  ScreenRect rect;
  std::uint32_t id = 0;
  bool actionable = false;
  friend bool operator==(const AddedElement&, const AddedElement&) = default;
};

// What one observation changed in a context.
struct Observation {
  std::vector<AddedElement> added;     // in the order of the new element list
  std::vector<std::uint32_t> removed;  // ids whose key vanished, in the previous order
  std::uint32_t unchanged = 0;         // new entries whose key was known
};

// Refreshes the context's elements from the live window (tree walk, Win32
// child controls, popup windows, recognised text when too few elements are
// actionable or the last act asked for it), keeps known ids and numbers the
// new elements. Fails only when the window's own tree cannot be read; the
// context is then left as it was.
common::Result<Observation> observe_window(DesktopContext& context);

// Replaces the context's entries by `elements`, numbered: an element whose
// identity key was known keeps its id, every other gets the next one.
Observation number_elements(DesktopContext& context, std::vector<UiElement> elements);

// The element list text of the context: one line per element, with a note
// first when the window is minimised.
std::string render_observation(const DesktopContext& context);

// The lines alone (no window-state note), joined by "\n".
std::string render_element_lines(const std::vector<ElementEntry>& entries, const ScreenRect& window_rect);

// The note that precedes the lines of a minimised window.
inline constexpr std::string_view kMinimizedNote =
    "[window MINIMIZED \xE2\x80\x94 restore/foreground required before it can be perceived or acted on; "
    "UIA + capture are empty while iconic, this is NOT a blank or broken app]";

// Role, U+0000 and name.
std::string element_pair_key(std::string_view role, std::string_view name);

// The pair keys that occur at least twice among the entries.
std::unordered_set<std::string> index_elements(const std::vector<ElementEntry>& entries);

// "@" and "t"/"b" and "l"/"r": where the element's centre lies against the
// window's; nothing when the window has no area.
std::optional<std::string> element_position_code(const ScreenRect& element, const ScreenRect& window);

// One element line: `e<id> [source:]role[ "name"][ code]`. Control characters
// and line separators of the name are written as spaces.
std::string element_line(std::uint32_t id, std::string_view source, std::string_view role,
                         std::string_view name, const std::optional<std::string>& position_code);

// True for a spreadsheet-style cell reference (B12, AA7): such names get no
// line of their own.
bool is_cell_reference_name(std::string_view name);

// The element of the first entry with `id`.
const UiElement* find_element_by_id(const std::vector<ElementEntry>& entries, std::uint32_t id);

// The id an element reference "e" + decimal digits names.
std::optional<std::uint32_t> parse_element_id(std::string_view text);

}  // namespace desktop
