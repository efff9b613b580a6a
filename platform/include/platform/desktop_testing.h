// Test-only controls of the POSIX desktop stand-in (POSIX builds only; no
// Windows implementation exists). Production code never calls these.
//
// The stand-in keeps one interactive desktop per stand-in machine in the
// folder <machine>/desktop: "state.json" (monitors, applications, windows,
// their UI trees, focus, clipboard, held keys, pending effects), changed
// atomically under an exclusive lock on "state.lock" by every process of the
// machine, and "journal.jsonl", one JSON object a line for every effect in
// order (input events with their fields, clipboard operations, posted
// messages, focus and window changes, pattern calls), each with "seq", "t"
// (milliseconds of the desktop clock) and "event".
//
// Applications are real processes (the sim-app test program) that register
// their pid and image and show the windows of a scene file (JSON; every key
// but a window's "rect" is optional):
//
//   {"monitors": [{"x": 0, "y": 0, "w": 1920, "h": 1080}],
//    "image": "C:\\Temp\\Setup.exe",      the image path the process reports
//    "uia2": true,                          false: no IUIAutomation2 here
//    "windows": [window, ...],              top of the Z order first
//    "reactions": [{"on": trigger, "do": [effect, ...], "delay_ms": n}, ...]}
//
// Window: {"id": "main", "class": "#32770", "title": "Setup",
//   "rect": [x, y, w, h] (screen), "style": n, "ex_style": n,
//   "owner": "other-window-id", "visible": true, "minimized": false,
//   "foreground": true, "topmost": false, "accepts_posted": true,
//   "refuses_print": false, "exclude_capture": false,
//   "controls": [{"class": "Button", "text": "OK", "rect": [x, y, w, h],
//                 "visible": true, "children": [...]}],    Win32 children
//   "elements": [element, ...],            UI tree, always shown
//   "pages": [{"name": "welcome", "elements": [element, ...]}, ...],
//   "page": "welcome"}                     first page when not given
// The window's client area is its whole rectangle; control and element
// rectangles are relative to the window's top-left corner. As the system
// keeps them, an owned window always lies above its owner: raising the owner
// lifts the windows it owns along with it.
//
// Element: {"id": "next", "type": "button" (a role word: button, checkbox,
//   combobox, edit, hyperlink, image, listitem, list, menu, menuitem, radio,
//   tab, tabitem, text, tree, treeitem, group, pane, document, window,
//   custom, slider, spinner, splitbutton) or a control type id,
//   "name": "Next", "rect": [x, y, w, h], "enabled": true,
//   "offscreen": false, "password": false, "value": "...",
//   "patterns": ["invoke", "value", "toggle", "expand", "select", "scroll"],
//   "toggle": "off" | "on" | "indeterminate", "expanded": false,
//   "selected": false, "focus": false, "default": false (Enter invokes it),
//   "children": [element, ...]}
// Ids name elements within their window; elements without one get "#1",
// "#2" ... in tree order.
// Trigger (ids name elements of the scene's first window unless "window"
//   names another): {"invoke": id} | {"toggle": id, "state": "on"} |
//   {"expand": id} | {"collapse": id} | {"select": id} | {"set_value": id} |
//   {"click": id} | {"type": id} (text typed or pasted into it) |
//   {"paste": id} | {"key": vk} | {"observe": n} (the n-th search of the
//   window's tree) | {"at_ms": t} (desktop clock since the scene was shown);
//   "page": name limits it to that page being shown. Every matching reaction
//   fires, in order.
// Effect: {"set_name": id, "to": text} | {"set_value": id, "to": text} |
//   {"set_enabled": id, "to": bool} | {"set_toggle": id, "to": "on"} |
//   {"set_expanded": id, "to": bool} | {"add": element, "parent": id} (no
//   parent: the window's elements) | {"remove": id} |
//   {"open_window": window} | {"close_window": window id} | {"page": name} |
//   {"next_page": true} | {"prev_page": true} | {"focus": id} |
//   {"foreground": window id} | {"hold_clipboard": bool} (the application
//   keeps the clipboard open, until it ends) | {"exit": code} (the windows go and the
//   process ends with the code; POSIX keeps its low 8 bits).
// tests/support/scenes/wizard.json is a complete installer wizard;
// tests/support/scenes/maintenance.json opens an owned confirmation dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/ocr.h"
#include "platform/window.h"

namespace platform::desktop_testing {

// Points this process's stand-in at another desktop folder (empty path: back
// to <machine_dir>/desktop). Other processes are not affected.
void set_desktop_dir(const std::filesystem::path& dir);
std::filesystem::path desktop_dir();

// Replaces the desktop clock of this process (milliseconds); an empty
// function restores the monotonic system clock. Time triggers, delays and
// journal times use it.
void set_clock_for_testing(std::function<std::int64_t()> now_ms);

// Forgets the whole desktop: no windows, applications, clipboard data, held
// keys; an empty journal; the default monitor 1920x1080 at (0, 0).
common::Status reset_desktop();

// Registers process `pid` with its image path and shows the scene's windows
// for it. Answers the handles of the scene's windows in scene order.
common::Result<std::vector<WindowHandle>> show_scene(std::uint32_t pid, std::string_view image_path,
                                                     std::string_view scene_json);
// The exit code an effect asked application `pid` to end with, once asked;
// an error once the application is no longer on the desktop.
common::Result<std::optional<std::int32_t>> requested_exit(std::uint32_t pid);
// The registered application ended: its windows are removed.
common::Status forget_app(std::uint32_t pid);
// Ends application `pid` as a user ending its task would: the process is
// killed and its windows are gone at once.
common::Status end_app(std::uint32_t pid);

// Injection between calls.
common::Status hold_key(std::int32_t vk, bool down);  // a key the user holds
common::Status press_key(std::int32_t vk);            // down and up, routed as typed
// Adds a window of another (imaginary) application above every other
// non-topmost window, as a scene window; answers its handle.
common::Result<WindowHandle> raise_decoy_window(std::string_view window_json);
// Makes `hwnd` the foreground window (taking the keyboard focus away).
common::Status take_foreground(WindowHandle hwnd);
// Blocks input as another process would (or unblocks it): SendInput of this
// machine's processes then inserts nothing.
common::Status hold_input_block(bool held);
// Opens the clipboard as another process would (or closes it again).
common::Status hold_clipboard(bool held);
// Replaces the clipboard's data with one block of `format`.
common::Status put_clipboard(std::uint32_t format, std::vector<std::uint8_t> block);
// Makes OpenInputDesktop / OpenDesktopW fail with these Win32 codes (0: works).
common::Status set_desktop_open_failures(std::uint32_t input_desktop_code, std::uint32_t named_desktop_code);

// The OCR engine of the desktop.
enum class OcrMode { Compositor, NoLanguage, Scripted };
common::Status set_ocr_mode(OcrMode mode, std::vector<OcrEngineLine> scripted_lines = {});

// Reading back.
common::Result<std::vector<common::json::Value>> read_journal();
common::Result<common::json::Value> read_state();
// The handle of the first window (Z order) with that exact title, or 0.
WindowHandle find_window_by_title(std::string_view title);
// The element named `id` in the scene of window `hwnd`, as UI Automation sees it.
common::Result<common::json::Value> element_state(WindowHandle hwnd, std::string_view id);
// The composed screen (BGRA, top-down) and its size.
struct ScreenImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
common::Result<ScreenImage> compose_screen();

}  // namespace platform::desktop_testing
