// The stand-in desktop as one value: what state.json holds. Every process of
// the stand-in machine reads it, changes it and writes it back under the
// desktop's lock (store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace platform::standin_desktop {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool contains(std::int32_t px, std::int32_t py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Pattern bits of an element.
enum PatternBit : std::uint32_t {
  kPatInvoke = 1,
  kPatValue = 2,
  kPatToggle = 4,
  kPatExpand = 8,
  kPatSelect = 16,
  kPatScroll = 32,
};

struct Element {
  std::string id;
  std::int32_t control_type = 50025;  // Custom
  std::string name;
  Rect rect;  // relative to the window
  bool enabled = true;
  bool offscreen = false;
  bool password = false;
  std::optional<std::string> value;
  std::uint32_t patterns = 0;
  std::int32_t toggle = 0;  // 0 off, 1 on, 2 indeterminate
  bool expanded = false;
  bool selected = false;
  bool is_default = false;
  std::vector<Element> children;
};

struct Page {
  std::string name;
  std::vector<Element> elements;
};

// A Win32 child control; a window of its own with a handle.
struct Control {
  std::uint64_t hwnd = 0;
  std::string cls;
  std::string text;
  Rect rect;  // relative to the top-level window
  bool visible = true;
  std::vector<Control> children;
};

struct Window {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::string scene_id;
  std::string cls;
  std::string title;
  Rect rect;  // screen
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::uint64_t owner = 0;
  bool visible = true;
  bool minimized = false;
  bool accepts_posted = true;
  bool refuses_print = false;
  bool exclude_capture = false;
  bool overlay = false;  // drawn from `frame`, has no UI tree
  std::vector<Control> controls;
  std::vector<Element> elements;
  std::vector<Page> pages;
  std::int32_t page = -1;
  std::string focus;  // id of the element with the keyboard focus
  std::uint32_t observations = 0;
  std::uint32_t next_auto_id = 1;
  // Overlay frame (BGRA, premultiplied), as last updated.
  std::int32_t frame_w = 0;
  std::int32_t frame_h = 0;
  std::string frame;  // raw bytes

  bool topmost() const { return (ex_style & 0x8u) != 0; }
  bool input_transparent() const { return (ex_style & 0x20u) != 0; }
};

struct App {
  std::uint32_t pid = 0;
  std::string start;  // the process's start time, so a reused pid is not taken for it
  std::string image;
  std::int64_t shown_at = 0;
  bool uia2 = true;
  std::uint64_t main_hwnd = 0;     // the scene's first window
  common::json::Value reactions;  // array as in the scene
  std::optional<std::int32_t> exit_code;
};

struct Pending {
  std::int64_t due = 0;
  std::uint32_t pid = 0;
  std::uint64_t hwnd = 0;
  common::json::Value effects;  // array
};

struct Clipboard {
  std::uint32_t format = 0;  // 0: empty
  std::string data;          // the block's bytes
  std::uint32_t seq = 1;
  std::uint32_t owner_pid = 0;  // process that has it open, 0 none
  bool test_held = false;
};

struct Desktop {
  std::vector<Rect> monitors{Rect{0, 0, 1920, 1080}};
  std::uint64_t next_handle = 0x10010;
  std::vector<Window> windows;  // Z order, top first
  std::uint64_t foreground = 0;
  std::vector<App> apps;
  std::vector<Pending> pending;
  Clipboard clipboard;
  std::int32_t cursor_x = 960;
  std::int32_t cursor_y = 540;
  std::uint32_t block_pid = 0;  // process blocking input, 0 none
  std::uint64_t block_calls = 0;
  bool test_block = false;  // a test blocks input
  std::vector<std::int32_t> held_keys;       // held by a test
  std::vector<std::int32_t> synthetic_keys;  // down through synthetic input
  std::uint64_t pressed_hwnd = 0;            // left button went down here
  std::string pressed_element;
  std::uint32_t pending_high_surrogate = 0;
  std::string ocr_mode = "compositor";  // "compositor", "no_language", "scripted"
  common::json::Value ocr_lines;        // scripted lines
  std::uint32_t fail_input_desktop = 0;
  std::uint32_t fail_named_desktop = 0;
  std::uint64_t journal_seq = 0;
};

common::json::Value desktop_to_json(const Desktop& d);
common::Result<Desktop> desktop_from_json(const common::json::Value& v);

common::json::Value element_to_json(const Element& e);
common::json::Value window_to_json(const Window& w);
// The scene form (owner given as a scene id is left for the caller) or the
// state form; windows and controls without a handle get the next ones.
common::Result<Window> window_from_json(const common::json::Value& v, std::uint64_t& next_handle);

// Scene parts. Element and window readers take the scene's JSON forms.
common::Result<Element> element_from_scene(const common::json::Value& v, Window& owner);
common::Result<std::int32_t> control_type_from_scene(const common::json::Value& v);

// Whether a scene reaction's trigger `on` names what happened: the `kind` of
// event ("click", "select", ...) on element `id`, in the state and on the
// page it may ask for. `page` is the name of the window's page, if it has one.
bool trigger_matches(const common::json::Value& on, std::string_view kind, std::string_view id,
                     std::optional<std::string_view> state, std::optional<std::string_view> page);

// The string member `key` of a scene object, or `def` when it is missing or
// not a string.
std::string scene_string(const common::json::Value& o, std::string_view key, std::string def = {});

// The name of the page a window shows, if `page` is one of its `pages`.
std::optional<std::string_view> page_name(const std::vector<Page>& pages, std::int32_t page);

}  // namespace platform::standin_desktop
