// Names, recognised text and window titles reach the caller as lines of screen
// text. A line break or another control character inside such a text could
// make it read as further lines (a forged element or window line), so every
// place that writes one into a line goes through this helper.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// `text` with every C0 control (U+0000 to U+001F), DEL (U+007F), C1 control
// (U+0080 to U+009F), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029)
// written as one space. Everything else, bytes that are not valid UTF-8
// included, is kept as it is.
std::string screen_line_text(std::string_view text);

// Appends the same form to `out`.
void append_screen_line_text(std::string& out, std::string_view text);

}  // namespace desktop
