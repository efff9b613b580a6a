// Stand-in for the Win32 windows of the interactive desktop, on the desktop world.
#include "platform/window.h"

#include "common/text.h"
#include "platform/hresult.h"
#include "standin/desktop/input_routing.h"
#include "standin/desktop/world.h"

namespace platform {
namespace {

using namespace standin_desktop;
namespace json = common::json;

// What a failed visit leaves the caller: nothing, and the error the system
// gives for a window it cannot reach.
template <typename T>
T read(T fallback, const std::function<T(Visit&)>& fn) {
  T out = fallback;
  auto st = visit_desktop([&](Visit& v) { out = fn(v); });
  if (!st) set_last_error(kWin32InvalidWindowHandle);
  return out;
}

// A text as a buffer of `units` UTF-16 units holds it: at most units - 1,
// a surrogate pair cut in half reading as U+FFFD.
std::string fit_units(const std::string& text, std::size_t units) {
  if (units == 0) return {};
  std::u16string wide = common::utf8_to_utf16(text);
  if (wide.size() > units - 1) wide.resize(units - 1);
  return common::utf16_to_utf8(wide);
}

struct Any {
  Window* top = nullptr;
  Control* control = nullptr;
  bool found() const { return top != nullptr; }
};

Any find_any(Desktop& d, std::uint64_t hwnd) {
  if (Window* w = find_window(d, hwnd)) return {w, nullptr};
  auto hit = find_control(d, hwnd);
  return {hit.top, hit.control};
}

void collect_children(const std::vector<Control>& cs, std::vector<WindowHandle>& out) {
  for (const Control& c : cs) {
    out.push_back(c.hwnd);
    collect_children(c.children, out);
  }
}

}  // namespace

std::vector<WindowHandle> enum_top_windows() {
  return read<std::vector<WindowHandle>>({}, [](Visit& v) {
    std::vector<WindowHandle> out;
    for (const Window& w : v.d.windows) out.push_back(w.hwnd);
    return out;
  });
}

std::vector<WindowHandle> enum_child_windows(WindowHandle parent) {
  return read<std::vector<WindowHandle>>({}, [&](Visit& v) {
    std::vector<WindowHandle> out;
    Any a = find_any(v.d, parent);
    if (a.control) {
      collect_children(a.control->children, out);
    } else if (a.top) {
      collect_children(a.top->controls, out);
    }
    return out;
  });
}

bool is_window(WindowHandle hwnd) {
  return read<bool>(false, [&](Visit& v) { return find_any(v.d, hwnd).found(); });
}

bool is_window_visible(WindowHandle hwnd) {
  return read<bool>(false, [&](Visit& v) {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) return false;
    return a.top->visible && (!a.control || a.control->visible);
  });
}

bool is_iconic(WindowHandle hwnd) {
  return read<bool>(false, [&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    return w && w->minimized;
  });
}

std::string window_text(WindowHandle hwnd, std::size_t buffer_units) {
  return read<std::string>({}, [&](Visit& v) -> std::string {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) {
      set_last_error(kWin32InvalidWindowHandle);
      return {};
    }
    return fit_units(a.control ? a.control->text : a.top->title, buffer_units);
  });
}

std::string window_class_name(WindowHandle hwnd, std::size_t buffer_units) {
  return read<std::string>({}, [&](Visit& v) -> std::string {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) {
      set_last_error(kWin32InvalidWindowHandle);
      return {};
    }
    return fit_units(a.control ? a.control->cls : a.top->cls, buffer_units);
  });
}

std::optional<WinRect> window_rect(WindowHandle hwnd) {
  return read<std::optional<WinRect>>(std::nullopt, [&](Visit& v) -> std::optional<WinRect> {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) {
      set_last_error(kWin32InvalidWindowHandle);
      return std::nullopt;
    }
    Rect r = a.top->rect;
    if (a.top->minimized) r = Rect{-32000, -32000, 160, 28};  // where the system parks iconic windows
    if (a.control) r = Rect{a.top->rect.x + a.control->rect.x, a.top->rect.y + a.control->rect.y, a.control->rect.w,
                            a.control->rect.h};
    return WinRect{r.x, r.y, r.x + r.w, r.y + r.h};
  });
}

std::uint32_t window_process_id(WindowHandle hwnd) {
  return read<std::uint32_t>(0, [&](Visit& v) -> std::uint32_t {
    Any a = find_any(v.d, hwnd);
    return a.found() ? a.top->pid : 0;
  });
}

WindowHandle window_owner(WindowHandle hwnd) {
  return read<WindowHandle>(0, [&](Visit& v) -> WindowHandle {
    Window* w = find_window(v.d, hwnd);
    return w ? w->owner : 0;
  });
}

WindowHandle window_root(WindowHandle hwnd) {
  return read<WindowHandle>(0, [&](Visit& v) -> WindowHandle {
    Any a = find_any(v.d, hwnd);
    return a.found() ? a.top->hwnd : 0;
  });
}

std::uint32_t window_style(WindowHandle hwnd) {
  return read<std::uint32_t>(0, [&](Visit& v) -> std::uint32_t {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) return 0;
    if (a.control) return kWsChild | (a.control->visible ? kWsVisible : 0);
    std::uint32_t s = a.top->style & ~(kWsVisible | kWsMinimize);
    if (a.top->visible) s |= kWsVisible;
    if (a.top->minimized) s |= kWsMinimize;
    return s;
  });
}

std::uint32_t window_ex_style(WindowHandle hwnd) {
  return read<std::uint32_t>(0, [&](Visit& v) -> std::uint32_t {
    Window* w = find_window(v.d, hwnd);
    return w ? w->ex_style : 0;
  });
}

WindowHandle foreground_window() {
  return read<WindowHandle>(0, [](Visit& v) { return v.d.foreground; });
}

bool set_foreground_window(WindowHandle hwnd) {
  return read<bool>(false, [&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    if (!w || !w->visible) return false;
    set_foreground(v, hwnd);
    return true;
  });
}

bool bring_window_to_top(WindowHandle hwnd) {
  return read<bool>(false, [&](Visit& v) {
    if (!find_window(v.d, hwnd)) {
      set_last_error(kWin32InvalidWindowHandle);
      return false;
    }
    raise_window(v.d, hwnd);
    v.log("bring_to_top", json::Object{{"hwnd", json::Value(hwnd)}});
    return true;
  });
}

bool show_window(WindowHandle hwnd, ShowCommand cmd) {
  return read<bool>(false, [&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    if (!w) return false;
    bool was_visible = w->visible;
    const char* what = "";
    switch (cmd) {
      case ShowCommand::Hide: w->visible = false; what = "hide"; break;
      case ShowCommand::Minimize: w->minimized = true; w->visible = true; what = "minimize"; break;
      case ShowCommand::ShowNoActivate: w->visible = true; what = "show_no_activate"; break;
      case ShowCommand::Restore: w->minimized = false; w->visible = true; what = "restore"; break;
    }
    v.log("show_window", json::Object{{"hwnd", json::Value(hwnd)}, {"cmd", what}});
    if (cmd == ShowCommand::Minimize && v.d.foreground == hwnd) {
      v.d.foreground = 0;
      v.log("foreground", json::Object{{"hwnd", json::Value(std::uint64_t{0})}});
    }
    if (cmd == ShowCommand::Restore) set_foreground(v, hwnd);
    return was_visible;
  });
}

WindowHandle window_from_point(WinPoint p) {
  return read<WindowHandle>(0, [&](Visit& v) -> WindowHandle {
    for (Window& w : v.d.windows) {
      if (!w.visible || w.minimized || w.input_transparent() || (w.style & kWsDisabled) ||
          !w.rect.contains(p.x, p.y)) {
        continue;
      }
      // The deepest visible child control under the point, else the window.
      WindowHandle found = w.hwnd;
      const std::vector<Control>* level = &w.controls;
      for (bool deeper = true; deeper;) {
        deeper = false;
        for (const Control& c : *level) {
          Rect r{w.rect.x + c.rect.x, w.rect.y + c.rect.y, c.rect.w, c.rect.h};
          if (c.visible && r.contains(p.x, p.y)) {
            found = c.hwnd;
            level = &c.children;
            deeper = true;
            break;
          }
        }
      }
      return found;
    }
    return 0;
  });
}

std::optional<WinPoint> screen_to_client(WindowHandle hwnd, WinPoint p) {
  return read<std::optional<WinPoint>>(std::nullopt, [&](Visit& v) -> std::optional<WinPoint> {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) return std::nullopt;
    Rect r = a.top->rect;
    if (a.control) {
      r.x += a.control->rect.x;
      r.y += a.control->rect.y;
    }
    return WinPoint{p.x - r.x, p.y - r.y};
  });
}

}  // namespace platform

namespace platform {

using namespace standin_desktop;

bool post_message(WindowHandle hwnd, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
  bool queued = false;
  auto st = standin_desktop::visit_desktop([&](standin_desktop::Visit& v) {
    Any a = find_any(v.d, hwnd);
    if (!a.found()) {
      standin_desktop::set_last_error(kWin32InvalidWindowHandle);
      return;
    }
    queued = true;
    auto client_x = static_cast<std::int16_t>(lparam & 0xFFFF);
    auto client_y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
    v.log("posted", json::Object{{"hwnd", json::Value(hwnd)},
                                 {"msg", json::Value(static_cast<std::uint64_t>(msg))},
                                 {"wparam", json::Value(wparam)},
                                 {"lparam", json::Value(lparam)},
                                 {"handled", a.top->accepts_posted}});
    if (!a.top->accepts_posted) return;
    std::int32_t x = client_x, y = client_y;
    if (a.control) {
      x += a.control->rect.x;
      y += a.control->rect.y;
    }
    standin_desktop::route_posted(v, *a.top, x, y, msg);
  });
  return st.ok() && queued;
}

}  // namespace platform
