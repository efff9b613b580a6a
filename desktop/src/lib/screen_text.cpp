#include "desktop/screen_text.h"

#include "common/text.h"

namespace desktop {

namespace {

bool is_line_breaking(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

void append_screen_line_text(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {  // the common case: printable ASCII
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const common::Utf8Step step = common::decode_utf8_step(text.substr(i));
    if (step.valid && is_line_breaking(step.scalar)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, step.length));
    }
    i += step.length;
  }
}

std::string screen_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_screen_line_text(out, text);
  return out;
}

}  // namespace desktop
