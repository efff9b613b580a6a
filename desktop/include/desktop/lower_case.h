// Full Unicode lower-casing of UTF-8 text: the default lower-case mapping of
// the Unicode character database, multi-character forms and the final-sigma
// rule included, so that fuzzy lookups compare names the way people read them.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// Bytes that are not valid UTF-8 are copied unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace desktop
