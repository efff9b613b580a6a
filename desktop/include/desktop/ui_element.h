// The element records every part of the desktop automation reads or fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/automation_refs.h"
#include "desktop/screen_rect.h"

namespace desktop {

// Where an element came from.
inline constexpr std::string_view kSourceUia = "uia";      // the target window's UI Automation tree
inline constexpr std::string_view kSourceWin32 = "win32";  // a Win32 child control
inline constexpr std::string_view kSourcePopup = "popup";  // the UI Automation tree of a popup window
inline constexpr std::string_view kSourceOcr = "ocr";      // recognised text

// One element found on the screen.
struct UiElement {
  std::string name;  // after cleaning; may be empty
  std::string role;  // one word of the role vocabulary
  std::string source;
  ScreenRect rect;
  bool actionable = false;
  // Present for "uia" and "popup" elements; acting uses it for patterns,
  // focus and values.
  std::optional<UiaElementRef> uia_element;
};

// A numbered element of one context.
struct ElementEntry {
  std::string key;  // role "|" name "|" rank among its namesakes
  std::uint32_t id = 0;  // shown as "e" and the decimal number
  UiElement element;
};

}  // namespace desktop
