#include "standin/desktop/world.h"

#include <algorithm>

namespace platform::standin_desktop {
namespace {

namespace json = common::json;
using json::Object;
using json::Value;

Control* find_control_in(std::vector<Control>& cs, std::uint64_t hwnd) {
  for (Control& c : cs) {
    if (c.hwnd == hwnd) return &c;
    if (Control* k = find_control_in(c.children, hwnd)) return k;
  }
  return nullptr;
}

Element* find_in(std::vector<Element>& els, std::string_view id) {
  for (Element& e : els) {
    if (e.id == id) return &e;
    if (Element* k = find_in(e.children, id)) return k;
  }
  return nullptr;
}

void collect(std::vector<Element>& els, std::vector<Element*>& out) {
  for (Element& e : els) {
    out.push_back(&e);
    collect(e.children, out);
  }
}

}  // namespace

Window* find_window(Desktop& d, std::uint64_t hwnd) {
  if (hwnd == 0) return nullptr;
  for (Window& w : d.windows) {
    if (w.hwnd == hwnd) return &w;
  }
  return nullptr;
}

App* find_app(Desktop& d, std::uint32_t pid) {
  for (App& a : d.apps) {
    if (a.pid == pid) return &a;
  }
  return nullptr;
}

ControlHit find_control(Desktop& d, std::uint64_t hwnd) {
  if (hwnd == 0) return {};
  for (Window& w : d.windows) {
    if (Control* c = find_control_in(w.controls, hwnd)) return {&w, c};
  }
  return {};
}

std::vector<std::vector<Element>*> shown_roots(Window& w) {
  std::vector<std::vector<Element>*> roots;
  if (w.page >= 0 && w.page < static_cast<std::int32_t>(w.pages.size())) {
    roots.push_back(&w.pages[static_cast<std::size_t>(w.page)].elements);
  }
  roots.push_back(&w.elements);
  return roots;
}

Element* find_element(Window& w, std::string_view id) {
  for (auto* roots : shown_roots(w)) {
    if (Element* e = find_in(*roots, id)) return e;
  }
  return nullptr;
}

std::vector<Element*> shown_elements(Window& w) {
  std::vector<Element*> out;
  for (auto* roots : shown_roots(w)) collect(*roots, out);
  return out;
}

Rect screen_rect(const Window& w, const Element& e) {
  return Rect{w.rect.x + e.rect.x, w.rect.y + e.rect.y, e.rect.w, e.rect.h};
}

bool element_offscreen(const Window& w, const Element& e) { return e.offscreen || w.minimized || !w.visible; }

void raise_window(Desktop& d, std::uint64_t hwnd) {
  auto it = std::find_if(d.windows.begin(), d.windows.end(), [&](const Window& w) { return w.hwnd == hwnd; });
  if (it == d.windows.end()) return;
  Window w = std::move(*it);
  d.windows.erase(it);
  // Topmost windows stay above: a plain window goes below the last topmost one.
  auto pos = d.windows.begin();
  if (!w.topmost()) {
    while (pos != d.windows.end() && pos->topmost()) ++pos;
  }
  d.windows.insert(pos, std::move(w));
  keep_owned_above_owners(d);
}

void keep_owned_above_owners(Desktop& d) {
  auto index_of = [&](std::uint64_t hwnd) -> std::size_t {
    for (std::size_t i = 0; i < d.windows.size(); ++i) {
      if (d.windows[i].hwnd == hwnd) return i;
    }
    return d.windows.size();
  };
  // Each move lifts one window right above its owner, top first, so windows
  // owned by one owner keep their order among themselves. An owner cycle
  // (which the system never allows, but a state file may hold) cannot make
  // this run on: the moves are bounded.
  const std::size_t limit = d.windows.size() * d.windows.size() + 1;
  for (std::size_t moves = 0; moves < limit;) {
    bool moved = false;
    for (std::size_t k = 0; k < d.windows.size(); ++k) {
      const std::size_t owner = index_of(d.windows[k].owner);
      if (owner >= k) continue;
      Window w = std::move(d.windows[k]);
      d.windows.erase(d.windows.begin() + static_cast<std::ptrdiff_t>(k));
      d.windows.insert(d.windows.begin() + static_cast<std::ptrdiff_t>(owner), std::move(w));
      moved = true;
      ++moves;
      break;
    }
    if (!moved) return;
  }
}

void set_foreground(Visit& v, std::uint64_t hwnd) {
  if (!find_window(v.d, hwnd)) return;
  raise_window(v.d, hwnd);
  if (v.d.foreground != hwnd) {
    v.d.foreground = hwnd;
    v.log("foreground", Object{{"hwnd", Value(hwnd)}});
  }
  v.changed = true;
}

void remove_window(Visit& v, std::uint64_t hwnd) {
  std::vector<std::uint64_t> owned;
  for (const Window& w : v.d.windows) {
    if (w.owner == hwnd) owned.push_back(w.hwnd);
  }
  for (std::uint64_t h : owned) remove_window(v, h);
  auto it = std::find_if(v.d.windows.begin(), v.d.windows.end(), [&](const Window& w) { return w.hwnd == hwnd; });
  if (it == v.d.windows.end()) return;
  v.d.windows.erase(it);
  if (v.d.pressed_hwnd == hwnd) v.d.pressed_hwnd = 0;
  v.log("window_closed", Object{{"hwnd", Value(hwnd)}});
  if (v.d.foreground == hwnd) {
    // As the system does, the next visible window takes the foreground.
    v.d.foreground = 0;
    for (const Window& w : v.d.windows) {
      if (w.visible && !w.minimized && !w.overlay && !(w.ex_style & 0x08000000u)) {
        v.d.foreground = w.hwnd;
        break;
      }
    }
    v.log("foreground", Object{{"hwnd", Value(v.d.foreground)}});
  }
}

void end_app(Visit& v, std::uint32_t pid) {
  std::vector<std::uint64_t> mine;
  for (const Window& w : v.d.windows) {
    if (w.pid == pid) mine.push_back(w.hwnd);
  }
  for (std::uint64_t h : mine) remove_window(v, h);
  std::erase_if(v.d.apps, [&](const App& a) { return a.pid == pid; });
  std::erase_if(v.d.pending, [&](const Pending& p) { return p.pid == pid; });
  // What the process held open goes with it.
  if (v.d.clipboard.owner_pid == pid) v.d.clipboard.owner_pid = 0;
  if (v.d.block_pid == pid) v.d.block_pid = 0;
  v.log("app_ended", Object{{"app", Value(static_cast<std::uint64_t>(pid))}});
}

void sweep_ended_apps(Visit& v) {
  std::vector<std::uint32_t> ended;
  for (const App& a : v.d.apps) {
    if (a.pid != v.self && process_start(a.pid) != a.start) ended.push_back(a.pid);
  }
  for (std::uint32_t pid : ended) end_app(v, pid);
  // Windows of processes that never registered (overlays, for one) go with
  // their process too.
  std::vector<std::uint64_t> orphans;
  for (const Window& w : v.d.windows) {
    if (w.pid != 0 && w.pid != v.self && !find_app(v.d, w.pid) && process_start(w.pid).empty()) orphans.push_back(w.hwnd);
  }
  for (std::uint64_t h : orphans) remove_window(v, h);
  Clipboard& c = v.d.clipboard;
  if (c.owner_pid != 0 && c.owner_pid != v.self && process_start(c.owner_pid).empty()) {
    c.owner_pid = 0;
    v.log("clipboard_released", Object{{"reason", "owner ended"}});
  }
  if (v.d.block_pid != 0 && v.d.block_pid != v.self && process_start(v.d.block_pid).empty()) {
    v.d.block_pid = 0;
    v.log("input_unblocked", Object{{"reason", "blocker ended"}});
  }
}

}  // namespace platform::standin_desktop
