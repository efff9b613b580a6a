#include "standin/desktop/compositor.h"

#include <algorithm>

#include "common/text.h"
#include "standin/desktop/font.h"
#include "standin/desktop/world.h"

namespace platform::standin_desktop {
namespace {

Rect intersect(const Rect& a, const Rect& b) {
  std::int32_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  std::int32_t r = std::min(a.x + a.w, b.x + b.w), bo = std::min(a.y + a.h, b.y + b.h);
  return Rect{l, t, std::max(0, r - l), std::max(0, bo - t)};
}

constexpr std::int32_t kTitleHeight = 24;
constexpr std::int32_t kPad = 4;

void draw_control(Canvas& c, const Window& w, const Control& ctl, const Rect& clip) {
  if (!ctl.visible) return;
  Rect r{w.rect.x + ctl.rect.x, w.rect.y + ctl.rect.y, ctl.rect.w, ctl.rect.h};
  c.fill(r, 0xE8, 0xE8, 0xE8, clip);
  c.frame(r, 0x90, 0x90, 0x90, clip);
  Rect inner = intersect(r, clip);
  c.text(r.x + kPad, r.y + (r.h - kCellHeight) / 2, ctl.text, inner);
  for (const Control& k : ctl.children) draw_control(c, w, k, inner);
}

void draw_element(Canvas& c, const Window& w, const Element& e, const Rect& clip) {
  if (e.offscreen) return;
  Rect r = screen_rect(w, e);
  Rect inner = intersect(r, clip);
  std::int32_t ty = r.y + (r.h - kCellHeight) / 2;
  switch (e.control_type) {
    case 50000:  // Button
    case 50031:  // SplitButton
      c.fill(r, 0xE1, 0xE1, 0xE1, clip);
      c.frame(r, 0xAD, 0xAD, 0xAD, clip);
      c.text(r.x + std::max(kPad, (r.w - static_cast<std::int32_t>(common::count_scalars(e.name)) * kCellWidth) / 2),
             ty, e.name, inner);
      break;
    case 50004: {  // Edit
      c.fill(r, 0xFF, 0xFF, 0xFF, clip);
      c.frame(r, 0x7A, 0x7A, 0x7A, clip);
      std::string shown = e.value.value_or(std::string());
      if (e.password) shown.assign(common::count_scalars(shown), '*');
      c.text(r.x + kPad, ty, shown, inner);
      break;
    }
    case 50002:    // CheckBox
    case 50013: {  // RadioButton
      Rect box{r.x, r.y + (r.h - 12) / 2, 12, 12};
      c.fill(box, 0xFF, 0xFF, 0xFF, clip);
      c.frame(box, 0x33, 0x33, 0x33, clip);
      if (e.toggle == 1 || e.selected) c.fill(Rect{box.x + 3, box.y + 3, 6, 6}, 0x33, 0x33, 0x33, clip);
      c.text(r.x + 18, ty, e.name, inner);
      break;
    }
    case 50012:  // ProgressBar
      c.fill(r, 0xE6, 0xE6, 0xE6, clip);
      c.fill(Rect{r.x, r.y, r.w / 2, r.h}, 0x25, 0xB0, 0x06, clip);
      break;
    case 50020:  // Text
      c.text(r.x, ty, e.name, inner);
      break;
    default:
      c.frame(r, 0xC8, 0xC8, 0xC8, clip);
      c.text(r.x + kPad, ty, e.name, inner);
      break;
  }
  for (const Element& k : e.children) draw_element(c, w, k, clip);
}

}  // namespace

Canvas::Canvas(std::int32_t w, std::int32_t h, std::int32_t ox, std::int32_t oy)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0),
      origin_x(ox), origin_y(oy) {}

void Canvas::fill(const Rect& r, std::uint8_t b, std::uint8_t g, std::uint8_t red, const Rect& clip) {
  Rect a = intersect(intersect(r, clip), Rect{origin_x, origin_y, width, height});
  for (std::int32_t y = a.y; y < a.y + a.h; ++y) {
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y - origin_y) * width + (a.x - origin_x)) * 4];
    for (std::int32_t x = 0; x < a.w; ++x, p += 4) {
      p[0] = b;
      p[1] = g;
      p[2] = red;
      p[3] = 0;
    }
  }
}

void Canvas::frame(const Rect& r, std::uint8_t b, std::uint8_t g, std::uint8_t red, const Rect& clip) {
  fill(Rect{r.x, r.y, r.w, 1}, b, g, red, clip);
  fill(Rect{r.x, r.y + r.h - 1, r.w, 1}, b, g, red, clip);
  fill(Rect{r.x, r.y, 1, r.h}, b, g, red, clip);
  fill(Rect{r.x + r.w - 1, r.y, 1, r.h}, b, g, red, clip);
}

void Canvas::text(std::int32_t x, std::int32_t y, std::string_view s, const Rect& clip) {
  std::string_view rest = s;
  while (!rest.empty()) {
    auto step = common::decode_utf8_step(rest);
    rest.remove_prefix(step.length);
    char32_t ch = step.scalar;
    if (ch >= 0x20 && ch <= 0x7E) {
      const auto& glyph = kFont[ch - 0x20];
      for (int col = 0; col < kGlyphColumns; ++col) {
        for (int row = 0; row < kGlyphRows; ++row) {
          if (glyph[col] & (1u << row)) {
            fill(Rect{x + col * kFontScale, y + row * kFontScale, kFontScale, kFontScale}, kInkBlue, kInkGreen,
                 kInkRed, clip);
          }
        }
      }
    } else {
      // No glyph: a block that reads as nothing.
      fill(Rect{x, y, kGlyphColumns * kFontScale, kCellHeight}, kInkBlue, kInkGreen, kInkRed, clip);
    }
    x += kCellWidth;
  }
}

void Canvas::blend(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::string_view bgra) {
  if (bgra.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return;
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::int32_t col = 0; col < w; ++col) {
      std::int32_t cx = x + col - origin_x, cy = y + r - origin_y;
      if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
      const auto* s = reinterpret_cast<const std::uint8_t*>(&bgra[(static_cast<std::size_t>(r) * w + col) * 4]);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(cy) * width + cx) * 4];
      unsigned a = s[3];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255u, s[k] + p[k] * (255u - a) / 255u));
    }
  }
}

void draw_window(Canvas& c, Desktop& d, Window& w) {
  (void)d;
  if (w.overlay) {
    c.blend(w.rect.x, w.rect.y, w.frame_w, w.frame_h, w.frame);
    return;
  }
  Rect clip = w.rect;
  c.fill(w.rect, 0xF0, 0xF0, 0xF0, clip);
  c.frame(w.rect, 0x64, 0x64, 0x64, clip);
  Rect title{w.rect.x + 1, w.rect.y + 1, w.rect.w - 2, kTitleHeight - 1};
  c.fill(title, 0xD1, 0xB4, 0x99, clip);
  // The title bar's text sits inside the window frame, clear of the elements.
  c.text(w.rect.x + 8, w.rect.y + (kTitleHeight - kCellHeight) / 2, w.title, intersect(title, clip));
  for (const Control& ctl : w.controls) draw_control(c, w, ctl, clip);
  for (auto* roots : shown_roots(w)) {
    for (const Element& e : *roots) draw_element(c, w, e, clip);
  }
}

Canvas compose_region(Desktop& d, const Rect& region) {
  Canvas c(region.w, region.h, region.x, region.y);
  Rect all{region.x, region.y, region.w, region.h};
  c.fill(all, 0x80, 0x50, 0x20, all);  // the desktop's background
  for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it) {
    if (!it->visible || it->minimized || it->exclude_capture) continue;
    draw_window(c, d, *it);
  }
  return c;
}

Canvas compose_screen_canvas(Desktop& d) {
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  bool first = true;
  for (const Rect& m : d.monitors) {
    if (first) {
      l = m.x, t = m.y, r = m.x + m.w, b = m.y + m.h;
      first = false;
    }
    l = std::min(l, m.x), t = std::min(t, m.y), r = std::max(r, m.x + m.w), b = std::max(b, m.y + m.h);
  }
  return compose_region(d, Rect{l, t, r - l, b - t});
}

}  // namespace platform::standin_desktop
