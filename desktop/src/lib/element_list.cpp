#include "desktop/element_list.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "desktop/element_roles.h"

namespace desktop {

namespace {

bool is_removed_format_char(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

bool touches(const ScreenRect& e, const ScreenRect& win) {
  const std::int64_t ex = e.x, ey = e.y, ew = e.w, eh = e.h;
  const std::int64_t wx = win.x, wy = win.y, ww = win.w, wh = win.h;
  return ey <= wy + wh && ey + eh >= wy && ex <= wx + ww && ex + ew >= wx;
}

bool same_place(const ScreenRect& a, const ScreenRect& b) { return a == b; }

// Centre with halves truncated toward zero; 64-bit so extreme rectangles do
// not overflow.
struct Point64 {
  std::int64_t x;
  std::int64_t y;
};
Point64 centre(const ScreenRect& r) {
  return {static_cast<std::int64_t>(r.x) + r.w / 2, static_cast<std::int64_t>(r.y) + r.h / 2};
}

std::int64_t area_at_least_one(const ScreenRect& r) {
  return static_cast<std::int64_t>(std::max(r.w, 1)) * static_cast<std::int64_t>(std::max(r.h, 1));
}

bool contains(const ScreenRect& r, const Point64& p) {
  const std::int64_t x = r.x, y = r.y;
  return x <= p.x && p.x <= x + r.w && y <= p.y && p.y <= y + r.h;
}

}  // namespace

std::string shorten_name(std::string name) {
  // Every scalar takes at least one byte: a short text needs no count.
  if (name.size() <= kMaxNameScalars || common::count_scalars(name) <= kMaxNameScalars) return name;
  std::string out(common::take_scalars(name, kMaxNameScalars - 1));
  out += "\xE2\x80\xA6";
  return out;
}

std::string clean_element_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      kept.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const common::Utf8Step step = common::decode_utf8_step(name.substr(i));
    if (!(step.valid && is_removed_format_char(step.scalar))) kept.append(name.substr(i, step.length));
    i += step.length;
  }
  return std::string(common::trim(kept));
}

std::vector<UiElement> clip_elements(const ScreenRect& window, std::vector<UiElement> elements) {
  std::vector<UiElement> kept;
  kept.reserve(elements.size());
  for (UiElement& e : elements) {
    if (!touches(e.rect, window)) continue;
    if (e.rect.x < -5000 || e.rect.y < -5000) continue;
    if (e.rect.w < 3 || e.rect.h < 3) continue;
    if (is_structural_role(e.role)) continue;
    if (!kept.empty()) {
      const UiElement& last = kept.back();
      if (last.role == e.role && last.name == e.name && same_place(last.rect, e.rect)) continue;
    }
    e.name = shorten_name(std::move(e.name));
    if (e.role == "text" && !kept.empty() && kept.back().name == e.name) continue;
    kept.push_back(std::move(e));
  }
  return kept;
}

bool is_duplicate_element(const std::vector<UiElement>& list, const UiElement& candidate) {
  const std::int64_t area = area_at_least_one(candidate.rect);
  const Point64 c = centre(candidate.rect);
  for (const UiElement& e : list) {
    // 128-bit: six times the largest possible area does not fit in 64 bits.
    if (static_cast<__int128>(area_at_least_one(e.rect)) > static_cast<__int128>(area) * 6) continue;
    if (contains(e.rect, c) || contains(candidate.rect, centre(e.rect))) return true;
  }
  return false;
}

}  // namespace desktop
