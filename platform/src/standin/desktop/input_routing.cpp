#include "standin/desktop/input_routing.h"

#include <algorithm>

#include "common/text.h"
#include "platform/clipboard.h"
#include "platform/window.h"
#include "standin/desktop/world.h"

namespace platform::standin_desktop {
namespace {

namespace json = common::json;
using json::Object;
using json::Value;

struct Hit {
  Window* w = nullptr;
  Element* e = nullptr;
};

// The smallest shown element of `w` under the screen point.
Element* element_at(Window& w, std::int32_t x, std::int32_t y) {
  Element* best = nullptr;
  std::int64_t best_area = 0;
  for (Element* e : shown_elements(w)) {
    if (element_offscreen(w, *e)) continue;
    Rect r = screen_rect(w, *e);
    if (!r.contains(x, y)) continue;
    std::int64_t area = static_cast<std::int64_t>(r.w) * r.h;
    if (!best || area < best_area) {
      best = e;
      best_area = area;
    }
  }
  return best;
}

// The Z order from the top, skipping hidden, minimised and input-transparent
// windows.
Hit hit_test(Desktop& d, std::int32_t x, std::int32_t y) {
  for (Window& w : d.windows) {
    if (!w.visible || w.minimized || w.input_transparent() || !w.rect.contains(x, y)) continue;
    // A disabled window (the owner of a modal dialog) takes the click and
    // does nothing with it.
    if (w.style & kWsDisabled) return {};
    return {&w, element_at(w, x, y)};
  }
  return {};
}

// What a click does to an element, as its application would react.
void click(Visit& v, Window& w, Element& e) {
  if (!e.enabled) return;
  std::string id = e.id;
  std::uint64_t hwnd = w.hwnd;
  std::uint32_t patterns = e.patterns;
  fire(v, w, "click", id);
  Window* again = find_window(v.d, hwnd);
  Element* el = again ? find_element(*again, id) : nullptr;
  if (!el) return;
  if (patterns & kPatToggle) {
    act_toggle(v, *again, *el);
  } else if (patterns & kPatSelect) {
    act_select(v, *again, *el);
  } else if (patterns & kPatExpand) {
    act_expand(v, *again, *el, !el->expanded);
  } else if (patterns & kPatInvoke) {
    act_invoke(v, *again, *el);
  }
}

bool focusable(const Element& e) { return e.enabled && e.patterns != 0; }

Object where(const Hit& h) {
  return Object{{"hwnd", Value(h.w ? h.w->hwnd : std::uint64_t{0})}, {"element", h.e ? h.e->id : std::string()}};
}

void press(Visit& v, Hit h) {
  if (!h.w) return;
  v.d.pressed_hwnd = h.w->hwnd;
  v.d.pressed_element = h.e ? h.e->id : std::string();
  if (h.e && focusable(*h.e)) h.w->focus = h.e->id;
}

void release(Visit& v, Hit h) {
  bool same = h.w && v.d.pressed_hwnd == h.w->hwnd && h.e && v.d.pressed_element == h.e->id;
  v.d.pressed_hwnd = 0;
  v.d.pressed_element.clear();
  if (same) click(v, *h.w, *h.e);
}

// The focused element of the foreground window, when it takes text.
Hit focused(Desktop& d) {
  Window* w = find_window(d, d.foreground);
  if (!w || w->focus.empty()) return {w, nullptr};
  return {w, find_element(*w, w->focus)};
}

void type_text(Visit& v, const std::string& text, bool pasted) {
  Hit f = focused(v.d);
  if (!f.e || !f.e->enabled || !(f.e->patterns & kPatValue)) {
    v.log("typed_nowhere", Object{{"text", text}});
    return;
  }
  act_type(v, *f.w, *f.e, text, pasted);
}

// The clipboard's Unicode text up to its first 0 unit or the end of its
// block, whichever comes first.
std::optional<std::string> clipboard_text(const Desktop& d) {
  const Clipboard& c = d.clipboard;
  if (c.format != kCfUnicodeText || c.owner_pid != 0 || c.test_held) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < c.data.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(c.data[i]) |
                                       (static_cast<unsigned char>(c.data[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return common::utf16_to_utf8(units);
}

bool ctrl_down(const Desktop& d) { return key_down(d, kVkControl); }

void key_action(Visit& v, std::uint16_t vk) {
  Hit f = focused(v.d);
  if (f.w) fire_key(v, *f.w, vk);
  f = focused(v.d);
  if (vk == 'V' && ctrl_down(v.d)) {
    auto text = clipboard_text(v.d);
    if (!text) {
      v.log("paste_failed", Object{});
      return;
    }
    type_text(v, *text, true);
    return;
  }
  if (ctrl_down(v.d) || key_down(v.d, kVkMenu)) return;
  if (!f.w) return;
  if (vk == kVkReturn) {
    if (f.e && f.e->enabled && (f.e->patterns & kPatInvoke)) {
      act_invoke(v, *f.w, *f.e);
      return;
    }
    for (Element* e : shown_elements(*f.w)) {
      if (e->is_default && e->enabled) {
        act_invoke(v, *f.w, *e);
        return;
      }
    }
    return;
  }
  if (vk == kVkSpace && f.e && f.e->enabled && !(f.e->patterns & kPatValue)) {
    if (f.e->patterns & kPatToggle) {
      act_toggle(v, *f.w, *f.e);
    } else if (f.e->patterns & kPatInvoke) {
      act_invoke(v, *f.w, *f.e);
    }
    return;
  }
  if (vk == kVkBack && f.e && f.e->enabled && (f.e->patterns & kPatValue) && f.e->value) {
    std::u16string units = common::utf8_to_utf16(*f.e->value);
    if (!units.empty()) units.pop_back();
    f.e->value = common::utf16_to_utf8(units);
    return;
  }
  if (vk == kVkTab) {
    std::vector<Element*> order;
    for (Element* e : shown_elements(*f.w)) {
      if (focusable(*e) && !element_offscreen(*f.w, *e)) order.push_back(e);
    }
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), f.e);
    Element* next = (it == order.end() || it + 1 == order.end()) ? order.front() : *(it + 1);
    f.w->focus = next->id;
    v.log("focus", Object{{"hwnd", Value(f.w->hwnd)}, {"element", next->id}});
    return;
  }
  // Letters, digits and the space bar type their character.
  char c = 0;
  if (vk >= '0' && vk <= '9') c = static_cast<char>(vk);
  if (vk >= 'A' && vk <= 'Z') c = static_cast<char>(key_down(v.d, kVkShift) ? vk : vk + ('a' - 'A'));
  if (vk == kVkSpace) c = ' ';
  if (c != 0) type_text(v, std::string(1, c), false);
}

}  // namespace

bool key_down(const Desktop& d, std::int32_t vk) {
  auto has = [&](std::int32_t k) {
    return std::find(d.synthetic_keys.begin(), d.synthetic_keys.end(), k) != d.synthetic_keys.end() ||
           std::find(d.held_keys.begin(), d.held_keys.end(), k) != d.held_keys.end();
  };
  if (has(vk)) return true;
  // The generic modifier is down while either of its sides is.
  switch (vk) {
    case kVkShift: return has(0xA0) || has(0xA1);
    case kVkControl: return has(0xA2) || has(0xA3);
    case kVkMenu: return has(0xA4) || has(0xA5);
    default: return false;
  }
}

void route_mouse(Visit& v, const MouseEvent& m) {
  Hit h = hit_test(v.d, v.d.cursor_x, v.d.cursor_y);
  Object line = where(h);
  line["flags"] = Value(static_cast<std::uint64_t>(m.flags));
  line["data"] = Value(static_cast<std::int64_t>(m.mouse_data));
  line["x"] = Value(static_cast<std::int64_t>(v.d.cursor_x));
  line["y"] = Value(static_cast<std::int64_t>(v.d.cursor_y));
  v.log("mouse", std::move(line));
  if (m.flags & kMouseLeftDown) {
    // A click brings its window to the front unless the window never
    // activates; raising reorders the windows, so the hit is found again.
    if (h.w && v.d.foreground != h.w->hwnd && !(h.w->ex_style & kWsExNoActivate)) {
      set_foreground(v, h.w->hwnd);
      h = hit_test(v.d, v.d.cursor_x, v.d.cursor_y);
    }
    press(v, h);
  }
  if (m.flags & kMouseLeftUp) release(v, h);
}

void route_key(Visit& v, const KeyEvent& k) {
  bool up = (k.flags & kKeyEventKeyUp) != 0;
  Hit f = focused(v.d);
  Object line = where(f);
  line["vk"] = Value(static_cast<std::uint64_t>(k.vk));
  line["scan"] = Value(static_cast<std::uint64_t>(k.scan));
  line["flags"] = Value(static_cast<std::uint64_t>(k.flags));
  v.log("key", std::move(line));
  if (k.flags & kKeyEventUnicode) {
    if (up) return;
    char16_t unit = static_cast<char16_t>(k.scan);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      v.d.pending_high_surrogate = unit;
      return;
    }
    std::u16string units;
    if (unit >= 0xDC00 && unit <= 0xDFFF && v.d.pending_high_surrogate != 0) {
      units.push_back(static_cast<char16_t>(v.d.pending_high_surrogate));
    }
    v.d.pending_high_surrogate = 0;
    units.push_back(unit);
    type_text(v, common::utf16_to_utf8(units), false);
    return;
  }
  auto& keys = v.d.synthetic_keys;
  std::erase(keys, static_cast<std::int32_t>(k.vk));
  if (up) return;
  keys.push_back(k.vk);
  key_action(v, k.vk);
}

void route_posted(Visit& v, Window& top, std::int32_t client_x, std::int32_t client_y, std::uint32_t msg) {
  std::int32_t x = top.rect.x + client_x;
  std::int32_t y = top.rect.y + client_y;
  Hit h{&top, element_at(top, x, y)};
  if (msg == kWmLButtonDown) press(v, h);
  if (msg == kWmLButtonUp) release(v, h);
}

}  // namespace platform::standin_desktop
