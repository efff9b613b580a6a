// Stand-in only, no Windows counterpart: the tests' hold on the desktop world.
#include "platform/desktop_testing.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/paths.h"
#include "standin/desktop/compositor.h"
#include "standin/desktop/input_routing.h"
#include "standin/desktop/world.h"
#include "standin/dir_override.h"

namespace platform::desktop_testing {

namespace {

using namespace standin_desktop;
namespace json = common::json;

// Read by the desktop's threads, which may outlive the exit handlers.
standin::DirOverride& g_dir = *new standin::DirOverride;

// Runs `fn` in one visit and hands back what it produced.
template <typename T>
common::Result<T> in_visit(const std::function<common::Result<T>(Visit&)>& fn) {
  std::optional<common::Result<T>> out;
  auto st = visit_desktop([&](Visit& v) { out.emplace(fn(v)); });
  if (!st) return std::move(st).error();
  return std::move(*out);
}

common::Status in_visit_status(const std::function<void(Visit&)>& fn) { return visit_desktop(fn); }

}  // namespace

void set_desktop_dir(const std::filesystem::path& dir) { g_dir.set(dir); }
std::filesystem::path desktop_dir() {
  // The machine folder is only made when no other desktop was chosen.
  std::filesystem::path chosen = g_dir.get_or({});
  return chosen.empty() ? machine_dir() / "desktop" : chosen;
}

common::Status reset_desktop() {
  return in_visit_status([](Visit& v) {
    v.d = Desktop{};
    v.changed = true;
    std::error_code ec;
    std::filesystem::remove(desktop_folder() / "journal.jsonl", ec);
  });
}

common::Result<std::vector<WindowHandle>> show_scene(std::uint32_t pid, std::string_view image_path,
                                                     std::string_view scene_json) {
  auto scene = json::parse(scene_json);
  if (!scene) return common::wrap_error("scene: not JSON", std::move(scene).error());
  return in_visit<std::vector<WindowHandle>>([&](Visit& v) -> common::Result<std::vector<WindowHandle>> {
    // A scene is shown whole or not at all.
    Desktop before = v.d;
    auto shown = show_scene_in(v, pid, image_path, *scene);
    if (!shown) {
      v.d = std::move(before);
      v.journal.clear();
      return std::move(shown).error();
    }
    return std::vector<WindowHandle>(shown->begin(), shown->end());
  });
}

common::Result<std::optional<std::int32_t>> requested_exit(std::uint32_t pid) {
  return in_visit<std::optional<std::int32_t>>([&](Visit& v) -> common::Result<std::optional<std::int32_t>> {
    App* app = find_app(v.d, pid);
    if (!app) return common::make_error("application " + std::to_string(pid) + " is not on the desktop");
    return app->exit_code;
  });
}

common::Status forget_app(std::uint32_t pid) {
  return in_visit_status([&](Visit& v) { end_app(v, pid); });
}

common::Status end_app(std::uint32_t pid) {
  return in_visit_status([&](Visit& v) {
    if (find_app(v.d, pid) == nullptr) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    v.log("test_end_app", json::Object{{"app", json::Value(static_cast<std::uint64_t>(pid))}});
    standin_desktop::end_app(v, pid);
  });
}

common::Status hold_key(std::int32_t vk, bool down) {
  return in_visit_status([&](Visit& v) {
    auto& keys = v.d.held_keys;
    std::erase(keys, vk);
    if (down) keys.push_back(vk);
    v.log("test_hold_key", json::Object{{"vk", json::Value(static_cast<std::int64_t>(vk))}, {"down", down}});
  });
}

common::Status press_key(std::int32_t vk) {
  return in_visit_status([&](Visit& v) {
    v.log("test_press_key", json::Object{{"vk", json::Value(static_cast<std::int64_t>(vk))}});
    route_key(v, KeyEvent{static_cast<std::uint16_t>(vk), 0, 0});
    route_key(v, KeyEvent{static_cast<std::uint16_t>(vk), 0, kKeyEventKeyUp});
  });
}

common::Result<WindowHandle> raise_decoy_window(std::string_view window_json) {
  auto spec = json::parse(window_json);
  if (!spec) return common::wrap_error("decoy window: not JSON", std::move(spec).error());
  return in_visit<WindowHandle>([&](Visit& v) -> common::Result<WindowHandle> {
    auto w = window_from_json(*spec, v.d.next_handle);
    if (!w) return std::move(w).error();
    w->pid = 0;  // an application the stand-in does not run
    WindowHandle hwnd = w->hwnd;
    v.d.windows.insert(v.d.windows.begin(), std::move(*w));
    raise_window(v.d, hwnd);
    v.log("test_decoy", json::Object{{"hwnd", json::Value(hwnd)}});
    return hwnd;
  });
}

common::Status take_foreground(WindowHandle hwnd) {
  return in_visit_status([&](Visit& v) {
    v.log("test_take_foreground", json::Object{{"hwnd", json::Value(hwnd)}});
    set_foreground(v, hwnd);
  });
}

common::Status hold_input_block(bool held) {
  return in_visit_status([&](Visit& v) {
    v.d.test_block = held;
    v.log("test_hold_input_block", json::Object{{"held", held}});
  });
}

common::Status hold_clipboard(bool held) {
  return in_visit_status([&](Visit& v) {
    v.d.clipboard.test_held = held;
    v.log("test_hold_clipboard", json::Object{{"held", held}});
  });
}

common::Status put_clipboard(std::uint32_t format, std::vector<std::uint8_t> block) {
  return in_visit_status([&](Visit& v) {
    v.d.clipboard.format = format;
    v.d.clipboard.data.assign(block.begin(), block.end());
    ++v.d.clipboard.seq;
    v.log("test_put_clipboard", json::Object{{"format", json::Value(static_cast<std::uint64_t>(format))},
                                             {"size", json::Value(static_cast<std::uint64_t>(block.size()))}});
  });
}

common::Status set_desktop_open_failures(std::uint32_t input_desktop_code, std::uint32_t named_desktop_code) {
  return in_visit_status([&](Visit& v) {
    v.d.fail_input_desktop = input_desktop_code;
    v.d.fail_named_desktop = named_desktop_code;
    v.changed = true;
  });
}

common::Status set_ocr_mode(OcrMode mode, std::vector<OcrEngineLine> scripted_lines) {
  return in_visit_status([&](Visit& v) {
    v.d.ocr_mode = mode == OcrMode::Compositor ? "compositor" : mode == OcrMode::NoLanguage ? "no_language" : "scripted";
    json::Array lines;
    for (const OcrEngineLine& l : scripted_lines) {
      json::Array words;
      for (const OcrEngineWord& w : l.words) {
        // JSON has no NaN or infinity: those travel as text.
        auto number = [](float f) {
          if (std::isnan(f)) return json::Value("nan");
          if (std::isinf(f)) return json::Value(f > 0 ? "inf" : "-inf");
          return json::Value(static_cast<double>(f));
        };
        words.push_back(json::Object{{"text", w.text},
                                     {"x", number(w.x)},
                                     {"y", number(w.y)},
                                     {"w", number(w.width)},
                                     {"h", number(w.height)}});
      }
      lines.push_back(std::move(words));
    }
    v.d.ocr_lines = std::move(lines);
    v.changed = true;
  });
}

common::Result<std::vector<json::Value>> read_journal() {
  std::vector<json::Value> out;
  auto st = visit_desktop([&](Visit&) {
    std::ifstream in(desktop_folder() / "journal.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto v = json::parse(line);
      if (v) out.push_back(std::move(*v));
    }
  });
  if (!st) return std::move(st).error();
  return out;
}

common::Result<json::Value> read_state() {
  return in_visit<json::Value>([](Visit& v) -> common::Result<json::Value> { return desktop_to_json(v.d); });
}

WindowHandle find_window_by_title(std::string_view title) {
  auto r = in_visit<WindowHandle>([&](Visit& v) -> common::Result<WindowHandle> {
    for (const Window& w : v.d.windows) {
      if (w.title == title) return w.hwnd;
    }
    return WindowHandle{0};
  });
  return r.ok() ? *r : 0;
}

common::Result<json::Value> element_state(WindowHandle hwnd, std::string_view id) {
  return in_visit<json::Value>([&](Visit& v) -> common::Result<json::Value> {
    Window* w = find_window(v.d, hwnd);
    if (!w) return common::make_error("no window " + std::to_string(hwnd));
    Element* e = find_element(*w, id);
    if (!e) {
      for (Page& p : w->pages) {
        for (Element& x : p.elements) {
          if (x.id == id) e = &x;
        }
      }
    }
    if (!e) return common::make_error("no element " + std::string(id));
    json::Value out = element_to_json(*e);
    (*out.as_object())["focused"] = v.d.foreground == w->hwnd && w->focus == e->id;
    return out;
  });
}

common::Result<ScreenImage> compose_screen() {
  return in_visit<ScreenImage>([](Visit& v) -> common::Result<ScreenImage> {
    Canvas c = compose_screen_canvas(v.d);
    return ScreenImage{c.width, c.height, std::move(c.pixels)};
  });
}

}  // namespace platform::desktop_testing
