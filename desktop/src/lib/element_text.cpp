// The element list text and the small pieces the executor's change view
// reuses: pair keys, position codes, element lines and element ids.
#include <charconv>

#include "common/text.h"
#include "desktop/observation.h"
#include "desktop/screen_text.h"

namespace desktop {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string element_pair_key(std::string_view role, std::string_view name) {
  std::string key;
  key.reserve(role.size() + 1 + name.size());
  key.append(role);
  key.push_back('\0');
  key.append(name);
  return key;
}

std::unordered_set<std::string> index_elements(const std::vector<ElementEntry>& entries) {
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> repeated;
  seen.reserve(entries.size());
  for (const ElementEntry& e : entries) {
    std::string key = element_pair_key(e.element.role, e.element.name);
    if (seen.contains(key)) {
      repeated.insert(std::move(key));
    } else {
      seen.insert(std::move(key));
    }
  }
  return repeated;
}

std::optional<std::string> element_position_code(const ScreenRect& element, const ScreenRect& window) {
  if (window.w <= 0 || window.h <= 0) return std::nullopt;
  const std::int64_t ex = static_cast<std::int64_t>(element.x) + element.w / 2;
  const std::int64_t ey = static_cast<std::int64_t>(element.y) + element.h / 2;
  const std::int64_t wx = static_cast<std::int64_t>(window.x) + window.w / 2;
  const std::int64_t wy = static_cast<std::int64_t>(window.y) + window.h / 2;
  std::string code = "@";
  code.push_back(ey < wy ? 't' : 'b');
  code.push_back(ex < wx ? 'l' : 'r');
  return code;
}

std::string element_line(std::uint32_t id, std::string_view source, std::string_view role,
                         std::string_view name, const std::optional<std::string>& position_code) {
  std::string line;
  line.reserve(16 + source.size() + role.size() + name.size());
  line.push_back('e');
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  line.append(digits, end);
  line.push_back(' ');
  if (source != kSourceUia) {
    line.append(source);
    line.push_back(':');
  }
  line.append(role);
  if (!name.empty()) {
    line.append(" \"");
    append_screen_line_text(line, name);
    line.push_back('"');
  }
  if (position_code) {
    line.push_back(' ');
    line.append(*position_code);
  }
  return line;
}

bool is_cell_reference_name(std::string_view name) {
  const std::string_view t = common::trim(name);
  if (t.empty() || t.size() > 10) return false;
  std::size_t letters = 0;
  while (letters < t.size() && is_ascii_upper(t[letters])) ++letters;
  if (letters < 1 || letters > 3 || letters == t.size()) return false;
  for (std::size_t i = letters; i < t.size(); ++i) {
    if (!is_ascii_digit(t[i])) return false;
  }
  return true;
}

std::string render_element_lines(const std::vector<ElementEntry>& entries, const ScreenRect& window_rect) {
  const std::unordered_set<std::string> repeated = index_elements(entries);
  std::string text;
  bool first = true;
  for (const ElementEntry& e : entries) {
    const UiElement& el = e.element;
    if (is_cell_reference_name(el.name)) continue;
    std::optional<std::string> code;
    if (!repeated.empty() && repeated.contains(element_pair_key(el.role, el.name))) {
      code = element_position_code(el.rect, window_rect);
    }
    if (!first) text.push_back('\n');
    first = false;
    text += element_line(e.id, el.source, el.role, el.name, code);
  }
  return text;
}

const UiElement* find_element_by_id(const std::vector<ElementEntry>& entries, std::uint32_t id) {
  for (const ElementEntry& e : entries) {
    if (e.id == id) return &e.element;
  }
  return nullptr;
}

std::optional<std::uint32_t> parse_element_id(std::string_view text) {
  if (text.size() < 2 || text[0] != 'e') return std::nullopt;
  const std::string_view digits = text.substr(1);
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace desktop
