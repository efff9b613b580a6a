// The simulated installer on Windows: shows the windows of a scene file
// (format at the top of platform/include/platform/desktop_testing.h) as real
// Win32 windows and controls, reacts as the scene says, and writes what it
// received to an event log. The stand-in's sim_app shows the same scenes on
// the Linux stand-in desktop.
//
// Command line:  sim_app.exe [--log FILE] [--machine DIR] [SCENE.json]
//   SCENE.json   the scene; without it the scene the program carries after
//                its own bytes (tests/support/include/sim_payload.h), as a
//                downloaded installer carries its data
//   --log FILE   the event log (appended to); without it the file named by
//                the environment variable KX_SIM_APP_LOG, else the "log" of
//                the carried payload (a broker hands its installer only
//                system variables); without all three, none
//   --machine    accepted and ignored (the stand-in's desktop folder)
// Prints "shown HWND..." (decimal, scene order) once its windows are up and
// ends with the exit code of the scene's "exit" effect (or is killed).
//
// Mapping: a scene window is a top-level window whose client area has the
// scene rectangle (the frame lies around it, so element rectangles are
// client coordinates and scene + element gives the same screen point as on
// the stand-in); class "#32770" makes a real dialog (Enter presses the
// default button, Tab moves the focus), any other class is registered
// under its name. "owner" makes an owned window. Elements become child
// controls: button -> Button (BS_DEFPUSHBUTTON when "default"), checkbox ->
// auto check box, radio -> auto radio button, edit -> Edit (ES_PASSWORD when
// "password"), list -> ListBox and combobox -> drop-down list with their
// listitem children as items, group -> group box, pane/custom/window/
// document -> their children only, anything else -> Static with its name.
// Page elements are created up front and shown only on their page. Scene
// "controls" are created with their own class and text. Reactions: click,
// invoke, toggle, select, expand/collapse, type, paste, key and at_ms
// triggers; every effect but those of UI Automation alone.
//
// Log: one JSON object a line, "event" first:
//   {"event":"shown","window":ID,"hwnd":N,"pid":N,"title":T,"page":NAME|null,"controls":[C...]}
//   {"event":"click","window":ID,"control":ID}            a button (or scene control) clicked
//   {"event":"toggle","window":ID,"control":ID,"state":"on"|"off"}
//   {"event":"select","window":ID,"control":ID,"item":ID,"value":TEXT}
//   {"event":"text","window":ID,"control":ID,"value":TEXT}  an edit changed by the user
//   {"event":"paste","window":ID,"control":ID,"text":PASTED,"value":TEXT}
//   {"event":"key","window":ID,"control":ID|"","vk":N}      a key went down in the window
//   {"event":"page","window":ID,"name":NAME,"controls":[C...]}
//   {"event":"window_opened",...as shown...} / {"event":"window_closed","window":ID}
//   {"event":"close","window":ID}                          WM_CLOSE (ignored)
//   {"event":"exit","code":N}
// C: {"control":ID,"class":CLASS,"hwnd":N,"rect":[x,y,w,h] (screen),"text":TEXT,"enabled":B}
// for each visible control. Controls without an element id are named "#1",
// "#2"... as the stand-in names them; scene controls by their text.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/env.h"
#include "platform/program_arguments.h"
#include "standin/desktop/model.h"
#include "sim_app_log.h"
#include "sim_payload.h"

namespace {

namespace json = common::json;
namespace dp = platform::standin_desktop;
using kx_test::sim_win32::EventLog;
using json::Value;

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string text_of(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, w.data(), n + 1)));
  return narrow(w);
}

std::uint64_t handle_value(HWND h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); }

enum class Role { Button, Checkbox, Radio, Edit, List, Combo, Static, SceneControl };

struct Control {
  std::string id;
  Role role = Role::Static;
  HWND hwnd = nullptr;
  int page = -1;  // -1: on every page
  bool shown = true;  // the scene's own visibility
  bool is_default = false;
  std::vector<std::string> items;  // list and combo box items' ids
};

struct SimWindow {
  dp::Window scene;
  HWND hwnd = nullptr;  // null once closed
  std::vector<Control> controls;
  int page = -1;
  int next_command = 1000;
  bool pasting = false;
  bool page_changed = false;  // not yet in the log
  int quiet = 0;  // > 0 while the application changes its own controls
};

struct Timer {
  Value effects;
  std::string window;  // scene id of the window the effects apply to
};

struct App {
  std::vector<std::unique_ptr<SimWindow>> windows;  // scene order; never erased
  Value reactions;
  std::vector<std::pair<UINT_PTR, Timer>> timers;
  std::uint64_t next_handle = 1;  // the scene reader's numbering, unused here
  std::optional<int> exit_code;
  bool started = false;  // the scene's own windows are up
  EventLog log;
};

App g_app;

std::string str(const Value& o, std::string_view key) {
  const Value* v = o.find(key);
  return v && v->as_string() ? *v->as_string() : std::string();
}

SimWindow* window_by_id(std::string_view id) {
  for (auto& w : g_app.windows) {
    if (w->hwnd && w->scene.scene_id == id) return w.get();
  }
  return nullptr;
}

SimWindow* window_by_hwnd(HWND hwnd) {
  for (auto& w : g_app.windows) {
    if (w->hwnd && w->hwnd == hwnd) return w.get();
  }
  return nullptr;
}

Control* control_by_hwnd(SimWindow& w, HWND hwnd) {
  for (Control& c : w.controls) {
    if (c.hwnd && c.hwnd == hwnd) return &c;
  }
  return nullptr;
}

Control* control_by_id(SimWindow& w, std::string_view id) {
  for (Control& c : w.controls) {
    if (c.hwnd && c.id == id) return &c;
  }
  return nullptr;
}

// The sim window and control that `hwnd` (a control or a window) belongs to.
std::pair<SimWindow*, Control*> owner_of(HWND hwnd) {
  for (auto& w : g_app.windows) {
    if (!w->hwnd) continue;
    if (w->hwnd == hwnd) return {w.get(), nullptr};
    if (Control* c = control_by_hwnd(*w, hwnd)) return {w.get(), c};
  }
  return {nullptr, nullptr};
}

Value control_list(SimWindow& w) {
  json::Array out;
  for (Control& c : w.controls) {
    if (!c.hwnd || !IsWindowVisible(c.hwnd)) continue;
    RECT r{};
    GetWindowRect(c.hwnd, &r);
    wchar_t cls[64] = {};
    GetClassNameW(c.hwnd, cls, 64);
    out.push_back(json::Object{{"control", c.id},
                               {"class", narrow(cls)},
                               {"hwnd", Value(handle_value(c.hwnd))},
                               {"rect", json::Array{Value(std::int64_t{r.left}), Value(std::int64_t{r.top}),
                                                    Value(std::int64_t{r.right - r.left}),
                                                    Value(std::int64_t{r.bottom - r.top})}},
                               {"text", text_of(c.hwnd)},
                               {"enabled", IsWindowEnabled(c.hwnd) != FALSE}});
  }
  return out;
}

Value page_value(const SimWindow& w) {
  auto name = dp::page_name(w.scene.pages, w.page);
  return name ? Value(*name) : Value(nullptr);
}

void log_shown(std::string_view event, SimWindow& w) {
  g_app.log.write(event, {{"window", w.scene.scene_id},
                          {"hwnd", Value(handle_value(w.hwnd))},
                          {"pid", Value(std::uint64_t{GetCurrentProcessId()})},
                          {"title", text_of(w.hwnd)},
                          {"page", page_value(w)},
                          {"controls", control_list(w)}});
}

// ---- controls

HFONT ui_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

WNDPROC g_edit_proc = nullptr;
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);

HWND make_child(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, const dp::Rect& r, int command) {
  HWND h = CreateWindowExW(0, cls, wide(text).c_str(), WS_CHILD | style, r.x, r.y, r.w, r.h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(command)), GetModuleHandleW(nullptr), nullptr);
  if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(ui_font()), FALSE);
  return h;
}

bool visible_on_page(const SimWindow& w, const Control& c) { return c.shown && (c.page < 0 || c.page == w.page); }

void add_element(SimWindow& w, const dp::Element& e, int page);

void add_children(SimWindow& w, const dp::Element& e, int page) {
  for (const dp::Element& child : e.children) add_element(w, child, page);
}

void add_element(SimWindow& w, const dp::Element& e, int page) {
  Control c;
  c.id = e.id;
  c.page = page;
  c.shown = !e.offscreen;
  c.is_default = e.is_default;
  DWORD style = e.enabled ? 0 : WS_DISABLED;
  const wchar_t* cls = L"Static";
  std::string text = e.name;
  switch (e.control_type) {
    case 50000:  // button
    case 50031:  // split button
      c.role = Role::Button;
      cls = L"Button";
      style |= WS_TABSTOP | (e.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      break;
    case 50002:
      c.role = Role::Checkbox;
      cls = L"Button";
      style |= WS_TABSTOP | BS_AUTOCHECKBOX;
      break;
    case 50013:
      c.role = Role::Radio;
      cls = L"Button";
      style |= WS_TABSTOP | BS_AUTORADIOBUTTON;
      break;
    case 50004:
      c.role = Role::Edit;
      cls = L"Edit";
      style |= WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | (e.password ? ES_PASSWORD : 0);
      text = e.value.value_or(std::string());
      break;
    case 50008:
      c.role = Role::List;
      cls = L"ListBox";
      style |= WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY;
      text.clear();
      break;
    case 50003:
      c.role = Role::Combo;
      cls = L"ComboBox";
      style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
      text.clear();
      break;
    case 50026:
      cls = L"Button";
      style |= BS_GROUPBOX;
      break;
    case 50025:
    case 50030:
    case 50032:
    case 50033:  // containers: only what they hold
      add_children(w, e, page);
      return;
    default:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
  }
  dp::Rect r = e.rect;
  if (c.role == Role::Combo) r.h += 120;  // room for the drop-down
  int command = w.next_command++;
  c.hwnd = make_child(w.hwnd, cls, text, style, r, command);
  if (!c.hwnd) return;
  if (c.role == Role::Edit) {
    g_edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(c.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&edit_proc)));
  }
  if (c.role == Role::Checkbox && e.toggle == 1) SendMessageW(c.hwnd, BM_SETCHECK, BST_CHECKED, 0);
  if (c.role == Role::Radio && e.selected) SendMessageW(c.hwnd, BM_SETCHECK, BST_CHECKED, 0);
  if (c.role == Role::List || c.role == Role::Combo) {
    const UINT add = c.role == Role::List ? LB_ADDSTRING : CB_ADDSTRING;
    const UINT select = c.role == Role::List ? LB_SETCURSEL : CB_SETCURSEL;
    for (const dp::Element& item : e.children) {
      LRESULT at = SendMessageW(c.hwnd, add, 0, reinterpret_cast<LPARAM>(wide(item.name).c_str()));
      c.items.push_back(item.id);
      if (item.selected) SendMessageW(c.hwnd, select, static_cast<WPARAM>(at), 0);
    }
  }
  bool visible = visible_on_page(w, c);
  if (visible) ShowWindow(c.hwnd, SW_SHOWNA);
  if (visible && c.is_default) SendMessageW(w.hwnd, DM_SETDEFID, static_cast<WPARAM>(command), 0);
  if (visible && w.scene.focus == c.id) SetFocus(c.hwnd);
  bool recurse = c.role != Role::List && c.role != Role::Combo;
  w.controls.push_back(std::move(c));
  if (recurse) add_children(w, e, page);
}

void add_scene_control(SimWindow& w, HWND parent, const dp::Control& sc) {
  Control c;
  c.id = sc.text;
  c.role = Role::SceneControl;
  c.shown = sc.visible;
  c.hwnd = make_child(parent, wide(sc.cls).c_str(), sc.text, sc.visible ? WS_VISIBLE : 0, sc.rect,
                      w.next_command++);
  if (!c.hwnd) return;
  HWND self = c.hwnd;
  w.controls.push_back(std::move(c));
  for (const dp::Control& child : sc.children) add_scene_control(w, self, child);
}

// ---- reactions

void apply_effects(const std::string& window_id, const Value& effects);

void schedule(std::int64_t delay_ms, const Value& effects, const std::string& window_id) {
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(std::max<std::int64_t>(delay_ms, 1)), nullptr);
  if (id != 0) g_app.timers.emplace_back(id, Timer{effects, window_id});
}

// Every reaction whose trigger matches fires, in scene order; reactions
// without "window" watch the scene's first window.
void fire(SimWindow& w, std::string_view kind, std::string_view id, std::optional<std::string_view> state = {}) {
  const json::Array* reactions = g_app.reactions.as_array();
  if (!reactions) return;
  const std::string first = g_app.windows.empty() ? std::string() : g_app.windows.front()->scene.scene_id;
  std::vector<std::pair<Value, std::int64_t>> todo;
  for (const Value& r : *reactions) {
    const Value* on = r.find("on");
    const Value* effects = r.find("do");
    if (!on || !effects) continue;
    std::string named = str(*on, "window");
    if ((named.empty() ? first : named) != w.scene.scene_id) continue;
    if (!dp::trigger_matches(*on, kind, id, state, dp::page_name(w.scene.pages, w.page))) continue;
    std::int64_t delay = 0;
    if (const Value* d = r.find("delay_ms"); d && d->as_i64()) delay = *d->as_i64();
    todo.emplace_back(*effects, delay);
  }
  const std::string window_id = w.scene.scene_id;
  for (auto& [effects, delay] : todo) {
    if (delay > 0) {
      schedule(delay, effects, window_id);
    } else {
      apply_effects(window_id, effects);
    }
  }
}

// Drawn before the line that says it is shown, so a picture taken on that
// line shows it.
void paint_now(SimWindow& w) {
  RedrawWindow(w.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  GdiFlush();
}

void set_page(SimWindow& w, int page) {
  if (page < 0 || page >= static_cast<int>(w.scene.pages.size()) || page == w.page) return;
  w.page = page;
  for (Control& c : w.controls) {
    if (!c.hwnd || c.page < 0) continue;
    bool visible = visible_on_page(w, c);
    ShowWindow(c.hwnd, visible ? SW_SHOWNA : SW_HIDE);
    if (visible && c.is_default) SendMessageW(w.hwnd, DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(c.hwnd)), 0);
  }
  w.page_changed = true;
}

// A page change is told once the effects that came with it have run, so the
// line (and a picture taken on it) shows the page as the user gets it.
void log_page_changes() {
  for (auto& w : g_app.windows) {
    if (!w->hwnd || !w->page_changed) continue;
    w->page_changed = false;
    paint_now(*w);
    g_app.log.write("page", {{"window", w->scene.scene_id}, {"name", page_value(*w)}, {"controls", control_list(*w)}});
  }
}

void close_window(SimWindow& w) {
  HWND h = w.hwnd;
  w.hwnd = nullptr;
  for (Control& c : w.controls) c.hwnd = nullptr;
  DestroyWindow(h);
  g_app.log.write("window_closed", {{"window", w.scene.scene_id}});
}

SimWindow* open_window(const Value& spec);

void apply_effect(const std::string& window_id, const Value& e) {
  const std::string named = str(e, "window");
  SimWindow* w = window_by_id(named.empty() ? window_id : named);
  auto control = [&](std::string_view key) -> Control* {
    std::string id = str(e, key);
    return w && !id.empty() ? control_by_id(*w, id) : nullptr;
  };
  const Value* to = e.find("to");
  if (e.find("set_name")) {
    if (Control* c = control("set_name"); c && to && to->as_string()) SetWindowTextW(c->hwnd, wide(*to->as_string()).c_str());
  } else if (e.find("set_value")) {
    if (Control* c = control("set_value"); c && to && to->as_string()) {
      ++w->quiet;
      SetWindowTextW(c->hwnd, wide(*to->as_string()).c_str());
      --w->quiet;
    }
  } else if (e.find("set_enabled")) {
    if (Control* c = control("set_enabled"); c && to && to->as_bool()) EnableWindow(c->hwnd, *to->as_bool());
  } else if (e.find("set_toggle")) {
    if (Control* c = control("set_toggle"); c && to && to->as_string()) {
      WPARAM state = *to->as_string() == "on" ? BST_CHECKED : *to->as_string() == "indeterminate" ? BST_INDETERMINATE
                                                                                                   : BST_UNCHECKED;
      SendMessageW(c->hwnd, BM_SETCHECK, state, 0);
    }
  } else if (e.find("set_expanded")) {
    if (Control* c = control("set_expanded"); c && c->role == Role::Combo && to && to->as_bool()) {
      SendMessageW(c->hwnd, CB_SHOWDROPDOWN, *to->as_bool() ? TRUE : FALSE, 0);
    }
  } else if (const Value* add = e.find("add")) {
    if (w) {
      auto el = dp::element_from_scene(*add, w->scene);
      if (el) add_element(*w, *el, -1);
    }
  } else if (e.find("remove")) {
    if (Control* c = control("remove")) {
      HWND h = c->hwnd;
      c->hwnd = nullptr;
      DestroyWindow(h);
    }
  } else if (const Value* spec = e.find("open_window")) {
    open_window(*spec);
  } else if (e.find("close_window")) {
    if (SimWindow* other = window_by_id(str(e, "close_window"))) close_window(*other);
  } else if (e.find("page")) {
    if (w) {
      const std::string name = str(e, "page");
      for (std::size_t i = 0; i < w->scene.pages.size(); ++i) {
        if (w->scene.pages[i].name == name) set_page(*w, static_cast<int>(i));
      }
    }
  } else if (e.find("next_page")) {
    if (w) set_page(*w, w->page + 1);
  } else if (e.find("prev_page")) {
    if (w) set_page(*w, w->page - 1);
  } else if (e.find("focus")) {
    if (Control* c = control("focus")) SetFocus(c->hwnd);
  } else if (e.find("foreground")) {
    if (SimWindow* other = window_by_id(str(e, "foreground"))) SetForegroundWindow(other->hwnd);
  } else if (const Value* hold = e.find("hold_clipboard"); hold && hold->as_bool()) {
    // Kept open until the application ends or lets it go.
    if (*hold->as_bool() && w) {
      OpenClipboard(w->hwnd);
    } else if (!*hold->as_bool()) {
      CloseClipboard();
    }
  } else if (const Value* code = e.find("exit"); code && code->as_i64()) {
    if (g_app.exit_code) return;
    g_app.exit_code = static_cast<int>(*code->as_i64());
    g_app.log.write("exit", {{"code", Value(*code->as_i64())}});
    for (auto& other : g_app.windows) {
      if (other->hwnd) close_window(*other);
    }
    PostQuitMessage(0);
  }
}

void apply_effects(const std::string& window_id, const Value& effects) {
  if (const json::Array* list = effects.as_array()) {
    for (const Value& e : *list) apply_effect(window_id, e);
  }
  log_page_changes();
}

// ---- what the user does

void on_command(SimWindow& w, WPARAM wp, LPARAM lp) {
  const WORD code = HIWORD(wp);
  Control* c = lp ? control_by_hwnd(w, reinterpret_cast<HWND>(lp)) : nullptr;
  if (!c) {
    // Enter with no default button, Escape: the dialog's IDOK / IDCANCEL.
    for (Control& x : w.controls) {
      if (x.hwnd && GetDlgCtrlID(x.hwnd) == static_cast<int>(LOWORD(wp))) c = &x;
    }
    if (!c) return;
  }
  const std::string id = c->id;
  const std::string window_id = w.scene.scene_id;
  switch (c->role) {
    case Role::Button:
    case Role::SceneControl:
      if (code != BN_CLICKED) return;
      g_app.log.write("click", {{"window", window_id}, {"control", id}});
      fire(w, "click", id);
      if (SimWindow* again = window_by_id(window_id)) fire(*again, "invoke", id);
      return;
    case Role::Checkbox:
    case Role::Radio: {
      if (code != BN_CLICKED) return;
      bool on = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
      bool radio = c->role == Role::Radio;
      g_app.log.write(radio ? "select" : "toggle",
                      {{"window", window_id}, {"control", id}, {"state", on ? "on" : "off"}});
      fire(w, "click", id);
      if (SimWindow* again = window_by_id(window_id)) {
        if (radio) {
          fire(*again, "select", id);
        } else {
          fire(*again, "toggle", id, on ? "on" : "off");
        }
      }
      return;
    }
    case Role::Edit:
      if (code != EN_CHANGE || w.quiet > 0 || w.pasting) return;
      g_app.log.write("text", {{"window", window_id}, {"control", id}, {"value", text_of(c->hwnd)}});
      fire(w, "type", id);
      return;
    case Role::List:
    case Role::Combo: {
      const bool list = c->role == Role::List;
      if (!list && (code == CBN_DROPDOWN || code == CBN_CLOSEUP)) {
        fire(w, code == CBN_DROPDOWN ? "expand" : "collapse", id);
        return;
      }
      if (code != (list ? LBN_SELCHANGE : CBN_SELCHANGE)) return;
      LRESULT at = SendMessageW(c->hwnd, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
      if (at < 0 || static_cast<std::size_t>(at) >= c->items.size()) return;
      std::wstring item(512, L'\0');
      LRESULT n = SendMessageW(c->hwnd, list ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(at),
                               reinterpret_cast<LPARAM>(item.data()));
      item.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      const std::string item_id = c->items[static_cast<std::size_t>(at)];
      g_app.log.write("select",
                      {{"window", window_id}, {"control", id}, {"item", item_id}, {"value", narrow(item)}});
      fire(w, "select", item_id);
      return;
    }
    case Role::Static:
      return;
  }
}

std::string clipboard_text(HWND owner) {
  std::string text;
  if (!OpenClipboard(owner)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = narrow(p);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PASTE) return CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
  auto [w, c] = owner_of(hwnd);
  if (!w || !c) return CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
  const std::string pasted = clipboard_text(hwnd);
  w->pasting = true;
  LRESULT r = CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
  w->pasting = false;
  const std::string id = c->id;
  const std::string window_id = w->scene.scene_id;
  g_app.log.write("paste", {{"window", window_id}, {"control", id}, {"text", pasted}, {"value", text_of(hwnd)}});
  fire(*w, "paste", id);
  if (SimWindow* again = window_by_id(window_id)) fire(*again, "type", id);
  return r;
}

// One handler for dialogs and windows of registered classes: true when the
// message was handled here.
bool on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  SimWindow* w = window_by_hwnd(hwnd);
  if (!w) return false;
  switch (msg) {
    case WM_COMMAND:
      on_command(*w, wp, lp);
      return true;
    case WM_CLOSE:
      g_app.log.write("close", {{"window", w->scene.scene_id}});
      return true;
    default:
      return false;
  }
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) return FALSE;  // the focus is set by the scene
  return on_message(hwnd, msg, wp, lp) ? TRUE : FALSE;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (on_message(hwnd, msg, wp, lp)) return 0;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- windows

constexpr DWORD kFrameStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS;

HWND create_dialog(HWND owner, DWORD ex_style) {
  // An in-memory template without controls: style, extended style, no
  // items, position 0, no menu, the standard class, an empty title.
  struct alignas(4) Template {
    DLGTEMPLATE head;
    WORD menu = 0, cls = 0, title = 0;
  } t{};
  t.head.style = kFrameStyle | DS_MODALFRAME | DS_3DLOOK;
  t.head.dwExtendedStyle = ex_style;
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &t.head, owner, dialog_proc, 0);
}

HWND create_classed(const std::wstring& cls, HWND owner, DWORD ex_style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(GetModuleHandleW(nullptr), cls.c_str(), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = cls.c_str();
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  return CreateWindowExW(ex_style, cls.c_str(), L"", kFrameStyle, 0, 0, 100, 100, owner, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

SimWindow* open_window(const Value& spec) {
  json::Object clean = spec.as_object() ? *spec.as_object() : json::Object{};
  std::string owner_id;
  if (auto it = clean.find("owner"); it != clean.end() && it->second.as_string()) {
    owner_id = *it->second.as_string();
    clean.erase(it);
  }
  auto parsed = dp::window_from_json(Value(clean), g_app.next_handle);
  if (!parsed) {
    std::fprintf(stderr, "sim_app: %s\n", common::chain_text(parsed.error()).c_str());
    return nullptr;
  }
  auto w = std::make_unique<SimWindow>();
  w->scene = std::move(*parsed);
  w->page = w->scene.page;
  SimWindow* owner = owner_id.empty() ? nullptr : window_by_id(owner_id);
  HWND owner_hwnd = owner ? owner->hwnd : nullptr;
  // Layered windows stay invisible until they are drawn; the scene's
  // overlays are the stand-in's business.
  const DWORD ex = w->scene.ex_style & ~static_cast<DWORD>(WS_EX_LAYERED | WS_EX_TOPMOST);
  g_app.windows.push_back(std::move(w));
  SimWindow& sw = *g_app.windows.back();
  sw.hwnd = sw.scene.cls == "#32770" ? create_dialog(owner_hwnd, ex) : create_classed(wide(sw.scene.cls), owner_hwnd, ex);
  if (!sw.hwnd) {
    std::fprintf(stderr, "sim_app: cannot create window %s (%lu)\n", sw.scene.scene_id.c_str(), GetLastError());
    return nullptr;
  }
  SetWindowTextW(sw.hwnd, wide(sw.scene.title).c_str());
  RECT r{0, 0, sw.scene.rect.w, sw.scene.rect.h};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(sw.hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(sw.hwnd, GWL_EXSTYLE)));
  HWND z = sw.scene.topmost() ? HWND_TOPMOST : HWND_TOP;
  SetWindowPos(sw.hwnd, z, sw.scene.rect.x + r.left, sw.scene.rect.y + r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE);
  for (const dp::Control& c : sw.scene.controls) add_scene_control(sw, sw.hwnd, c);
  for (const dp::Element& e : sw.scene.elements) add_element(sw, e, -1);
  for (std::size_t i = 0; i < sw.scene.pages.size(); ++i) {
    for (const dp::Element& e : sw.scene.pages[i].elements) add_element(sw, e, static_cast<int>(i));
  }
  if (sw.scene.visible) ShowWindow(sw.hwnd, sw.scene.minimized ? SW_SHOWMINNOACTIVE : SW_SHOW);
  const Value* fg = spec.find("foreground");
  if (fg && fg->as_bool() && *fg->as_bool()) SetForegroundWindow(sw.hwnd);
  if (!sw.scene.focus.empty()) {
    if (Control* c = control_by_id(sw, sw.scene.focus)) SetFocus(c->hwnd);
  }
  if (g_app.started) {
    paint_now(sw);
    log_shown("window_opened", sw);
  }
  return &sw;
}

std::optional<std::wstring> log_option(const std::vector<std::string>& args, std::string& scene_path) {
  std::optional<std::wstring> log;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--log" || args[i] == "--machine") && i + 1 < args.size()) {
      if (args[i] == "--log") log = wide(args[i + 1]);
      ++i;
    } else {
      scene_path = args[i];
    }
  }
  if (!log) {
    if (auto env = platform::get_env("KX_SIM_APP_LOG"); env && !env->empty()) log = wide(*env);
  }
  return log;
}

// The key that went down, before the dialog manager turns Enter, Escape or
// Tab into its own commands.
void note_key(const MSG& msg) {
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  SimWindow* w = window_by_hwnd(root);
  if (!w) return;
  Control* c = control_by_hwnd(*w, msg.hwnd);
  const std::string window_id = w->scene.scene_id;
  g_app.log.write("key", {{"window", window_id},
                          {"control", c ? c->id : std::string()},
                          {"vk", Value(static_cast<std::uint64_t>(msg.wParam))}});
  fire(*w, "key", std::to_string(msg.wParam));
}

void run_timer(UINT_PTR id) {
  KillTimer(nullptr, id);
  for (auto it = g_app.timers.begin(); it != g_app.timers.end(); ++it) {
    if (it->first != id) continue;
    Timer t = std::move(it->second);
    g_app.timers.erase(it);
    apply_effects(t.window, t.effects);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  std::string scene_path;
  std::optional<std::wstring> log = log_option(args, scene_path);
  std::string text;
  if (!scene_path.empty()) {
    if (!kx_test::sim_payload::read_file(std::filesystem::path(wide(scene_path)), text)) {
      std::fprintf(stderr, "sim_app: cannot read %s\n", scene_path.c_str());
      return 2;
    }
  } else {
    kx_test::sim_payload::Payload carried;
    if (!kx_test::sim_payload::read_own_payload(carried)) {
      std::fprintf(stderr, "sim_app: no scene (give a scene file, or carry one)\n");
      return 2;
    }
    text = std::move(carried.scene);
    if (!log && !carried.log.empty()) log = wide(carried.log);
  }
  auto scene = json::parse(text);
  if (!scene || !scene->as_object()) {
    std::fprintf(stderr, "sim_app: the scene is not a JSON object\n");
    return 2;
  }
  if (log && !g_app.log.open(*log)) {
    std::fprintf(stderr, "sim_app: cannot open the log (%lu)\n", GetLastError());
    return 2;
  }
  if (const Value* r = scene->find("reactions")) g_app.reactions = *r;

  const json::Array none;
  const Value* windows = scene->find("windows");
  std::vector<SimWindow*> shown;
  for (const Value& spec : windows && windows->as_array() ? *windows->as_array() : none) {
    SimWindow* w = open_window(spec);
    if (!w) return 2;
    shown.push_back(w);
  }
  for (SimWindow* w : shown) {
    paint_now(*w);
    log_shown("shown", *w);
  }
  g_app.started = true;
  std::printf("shown");
  for (SimWindow* w : shown) std::printf(" %llu", static_cast<unsigned long long>(handle_value(w->hwnd)));
  std::printf("\n");
  std::fflush(stdout);

  // Time triggers count from now.
  if (const json::Array* reactions = g_app.reactions.as_array()) {
    for (const Value& r : *reactions) {
      const Value* on = r.find("on");
      const Value* effects = r.find("do");
      const Value* at = on ? on->find("at_ms") : nullptr;
      if (!at || !at->as_i64() || !effects) continue;
      std::string named = str(*on, "window");
      std::int64_t delay = *at->as_i64();
      if (const Value* d = r.find("delay_ms"); d && d->as_i64()) delay += *d->as_i64();
      schedule(delay, *effects, named.empty() && !shown.empty() ? shown.front()->scene.scene_id : named);
    }
  }

  MSG msg;
  while (!g_app.exit_code && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
      run_timer(msg.wParam);
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) note_key(msg);
    if (g_app.exit_code) break;
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && window_by_hwnd(root) && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return g_app.exit_code.value_or(0);
}
