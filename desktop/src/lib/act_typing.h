// The two verbs that change an element's text and check the result.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop/ui_element.h"

namespace desktop {

// Focuses the element, makes sure it and `target_window` (the root of the
// context's window) hold the keyboard focus and the foreground, types the
// text, and checks that the element's value now holds it. A password element
// gets Unicode key events, never the clipboard.
common::Result<std::string> type_into_element(const UiElement& element, std::string_view text,
                                              WindowHandle target_window);

// SetValue, then reads the value back until it equals the request.
common::Result<std::string> set_element_value(const platform::UiaElement& element, std::string_view value);

}  // namespace desktop
