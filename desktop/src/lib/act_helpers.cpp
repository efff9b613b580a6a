// The checks and means that acts share with the executor's coordinate acts.
#include <algorithm>
#include <array>
#include <limits>

#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/pointer_input.h"
#include "pause.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {
namespace {

using std::chrono::milliseconds;

constexpr std::array<std::string_view, 7> kVisualVerbs = {"click",  "clickcoord",  "select",    "expand",
                                                          "toggle", "doubleclick", "rightclick"};

constexpr std::array<std::int32_t, 10> kClickableControlTypes = {50000, 50002, 50003, 50005, 50007,
                                                                 50011, 50013, 50019, 50024, 50031};

bool has_click_pattern(const platform::UiaElement& element) {
  using platform::UiaPattern;
  return platform::uia_has_pattern(element, UiaPattern::Invoke) ||
         platform::uia_has_pattern(element, UiaPattern::ExpandCollapse) ||
         platform::uia_has_pattern(element, UiaPattern::SelectionItem) ||
         platform::uia_has_pattern(element, UiaPattern::Toggle);
}

// How far an owner chain is followed. The system's chains are short; the
// limit keeps a chain that changes while it is walked from running on.
constexpr int kOwnerChainLimit = 32;

bool owned_by(WindowHandle window, WindowHandle owner) {
  WindowHandle step = window;
  for (int i = 0; i < kOwnerChainLimit; ++i) {
    step = platform::window_owner(step);
    if (step == 0) return false;
    if (step == owner) return true;
  }
  return false;
}

// Whether the top-level window `root` is the target's (see PointTarget).
// A listed popup must still belong to the target's process: its handle may
// have gone to another window since the observation.
bool belongs_to_target(const DesktopContext& context, WindowHandle target, WindowHandle root, PointTarget accepted) {
  if (root == 0) return false;
  if (root == target) return true;
  if (accepted == PointTarget::WindowOnly) return false;
  if (owned_by(root, target)) return true;
  if (std::find(context.popups.begin(), context.popups.end(), root) == context.popups.end()) return false;
  const std::uint32_t pid = platform::window_process_id(root);
  return pid != 0 && pid == platform::window_process_id(target);
}

WindowHandle root_at(ScreenPoint p) {
  WindowHandle at = platform::window_from_point({p.x, p.y});
  return at == 0 ? 0 : root_window_of(at);
}

// The smallest clickable element under the point: in the target's dialog or
// popup lying there, else in the context's window (whose element under
// another application's window a pattern still reaches).
std::optional<platform::UiaElement> smallest_clickable_at(const DesktopContext& context, ScreenPoint p) {
  auto hwnd = platform::uia_current_native_window_handle(context.root);
  if (!hwnd.ok()) return std::nullopt;
  WindowHandle searched = *hwnd;
  const WindowHandle target = root_window_of(*hwnd);
  if (WindowHandle at = root_at(p);
      at != target && belongs_to_target(context, target, at, PointTarget::WindowAndItsPopups)) {
    searched = at;
  }
  auto window = platform::uia_element_from_handle(context.automation, searched);
  if (!window.ok()) return std::nullopt;
  auto condition = platform::uia_control_view_condition(context.automation);
  if (!condition.ok()) return std::nullopt;
  auto found = platform::uia_find_all(*window, platform::UiaTreeScope::Subtree, *condition);
  if (!found.ok()) return std::nullopt;
  auto length = platform::uia_array_length(*found);
  if (!length.ok()) return std::nullopt;

  std::optional<platform::UiaElement> kept;
  std::int64_t kept_area = std::numeric_limits<std::int64_t>::max();
  for (std::int32_t i = 0; i < *length; ++i) {
    auto element = platform::uia_array_element(*found, i);
    if (!element.ok()) continue;
    auto rect = platform::uia_current_bounding_rectangle(*element);
    if (!rect.ok()) continue;
    if (p.x < rect->left || p.x > rect->right || p.y < rect->top || p.y > rect->bottom) continue;
    if (!has_click_pattern(*element)) continue;
    auto type = platform::uia_current_control_type(*element);
    if (!type.ok() ||
        std::find(kClickableControlTypes.begin(), kClickableControlTypes.end(), *type) == kClickableControlTypes.end()) {
      continue;
    }
    std::int64_t area = std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 0) *
                        std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0);
    if (!kept || area < kept_area) {
      kept = *element;
      kept_area = area;
    }
  }
  return kept;
}

bool click_by_pattern(const platform::UiaElement& element) {
  using platform::UiaPattern;
  if (platform::uia_has_pattern(element, UiaPattern::ExpandCollapse) && platform::uia_expand(element).ok()) return true;
  if (platform::uia_has_pattern(element, UiaPattern::SelectionItem) && platform::uia_select(element).ok()) return true;
  if (platform::uia_has_pattern(element, UiaPattern::Toggle) && platform::uia_toggle(element).ok()) return true;
  return platform::uia_has_pattern(element, UiaPattern::Invoke) && platform::uia_invoke(element).ok();
}

std::int64_t client_lparam(platform::WinPoint client) {
  std::uint32_t packed = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(client.y)) << 16) |
                         static_cast<std::uint16_t>(client.x);
  return static_cast<std::int64_t>(packed);
}

void bring_forward(const DesktopContext& context, bool restore_when_minimised) {
  auto hwnd = platform::uia_current_native_window_handle(context.root);
  if (!hwnd.ok()) return;
  WindowHandle root = root_window_of(*hwnd);
  if (restore_when_minimised && platform::is_iconic(root)) {
    (void)platform::show_window(root, platform::ShowCommand::Restore);
  }
  focus_on_input_thread(root);
}

}  // namespace

common::Status check_act_allowed(const DesktopContext& context) {
  if (!context.takeover) return common::make_error("silent mode is read-only; enter takeover to act");
  if (context.abort->load()) return common::make_error("aborted by kill-switch");
  return common::ok_status();
}

void note_visual_verb(DesktopContext& context, std::string_view verb) {
  if (std::find(kVisualVerbs.begin(), kVisualVerbs.end(), verb) != kVisualVerbs.end()) context.force_visual = true;
}

common::Status window_at_point(const DesktopContext& context, ScreenPoint point, PointTarget accepted) {
  auto hwnd = platform::uia_current_native_window_handle(context.root);
  if (!hwnd.ok()) return common::make_error("could not resolve target window: " + hwnd.error().text);
  if (!belongs_to_target(context, root_window_of(*hwnd), root_at(point), accepted)) {
    return common::make_error("refusing physical click at " + std::to_string(point.x) + "," +
                              std::to_string(point.y) + ": the requested window is not topmost at that point");
  }
  return common::ok_status();
}

common::Result<std::string> choose_input_method(DesktopContext& context, ScreenPoint point) {
  send_overlay_command(point.x, point.y, 1);
  if (std::optional<platform::UiaElement> element = smallest_clickable_at(context, point)) {
    if (click_by_pattern(*element)) return std::string("uia");
  }
  // Button messages go only to the target's windows: another lying over
  // them at the point gets nothing.
  common::Status ours = window_at_point(context, point);
  if (WindowHandle at = platform::window_from_point({point.x, point.y}); at != 0 && ours.ok()) {
    if (std::optional<platform::WinPoint> client = platform::screen_to_client(at, {point.x, point.y})) {
      std::int64_t lparam = client_lparam(*client);
      bool down = platform::post_message(at, platform::kWmLButtonDown, platform::kMkLButton, lparam);
      bool up = platform::post_message(at, platform::kWmLButtonUp, 0, lparam);
      if (down && up) return std::string("postmessage");
    }
  }
  if (context.background) {
    if (!ours.ok()) return ours.error();
    return std::string("blocked");
  }
  if (auto hwnd = platform::uia_current_native_window_handle(context.root); hwnd.ok()) force_foreground(*hwnd);
  if (common::Status front = window_at_point(context, point); !front.ok()) return front.error();
  click_element_centre(ScreenRect{point.x, point.y, 0, 0});
  return std::string("sendinput");
}

common::Status ensure_foreground_for_typing(DesktopContext& context) {
  bring_forward(context, true);
  (void)platform::uia_set_focus(context.root);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (is_foreground_root(context.root)) return common::ok_status();
    pause_for(milliseconds(70));
    bring_forward(context, false);
    (void)platform::uia_set_focus(context.root);
  }
  if (is_foreground_root(context.root)) return common::ok_status();
  return common::make_error(
      "refusing to type: could not bring the target window to the foreground (another app \xE2\x80\x94 possibly one "
      "you are using \xE2\x80\x94 currently has focus). Re-observe and retry; keystrokes are never sent to an "
      "unconfirmed window.");
}

void click_at(const ScreenRect& rect, std::int32_t dx, std::int32_t dy) {
  ScreenPoint start = rect_centre(rect.x, rect.y, rect.w, rect.h);
  run_on_input_thread([start, dx, dy] { input_routines::drag_by(start, dx, dy); });
}

common::Result<std::string> focus_window(DesktopContext& context) {
  if (common::Status allowed = check_act_allowed(context); !allowed.ok()) return allowed.error();
  bring_forward(context, true);
  (void)platform::uia_set_focus(context.root);
  return std::string("focus_window");
}

}  // namespace desktop
