#include "desktop/pointer_input.h"

#include <array>
#include <string>

#include "desktop/input_desktop.h"
#include "pause.h"
#include "platform/hresult.h"
#include "platform/input_desktop.h"
#include "platform/window.h"

namespace desktop {
namespace {

using std::chrono::milliseconds;

platform::InputEvent mouse(std::uint32_t flags, std::int32_t data = 0) {
  return platform::MouseEvent{flags, data};
}

void move_to(ScreenPoint p) { (void)platform::set_cursor_pos({p.x, p.y}); }

void send(std::initializer_list<platform::InputEvent> events) {
  std::vector<platform::InputEvent> list(events);
  (void)platform::send_input(list);
}

void click_pair(ScreenPoint p, std::uint32_t down, std::uint32_t up) {
  InputBlock block;
  move_to(p);
  send({mouse(down), mouse(up)});
}

std::string point_text(ScreenPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

}  // namespace

void block_input() { (void)platform::block_input(true); }
void unblock_input() { (void)platform::block_input(false); }

InputBlock::InputBlock() { block_input(); }
InputBlock::~InputBlock() { unblock_input(); }

namespace input_routines {

void hover_at(ScreenPoint p) {
  move_to(p);
  send({mouse(platform::kMouseMove)});
}

void left_click_at(ScreenPoint p) {
  InputBlock block;
  move_to(p);
  pause_for(milliseconds(30));
  send({mouse(platform::kMouseLeftDown)});
  pause_for(milliseconds(20));
  send({mouse(platform::kMouseLeftUp)});
}

void double_click_at(ScreenPoint p) {
  InputBlock block;
  move_to(p);
  send({mouse(platform::kMouseLeftDown), mouse(platform::kMouseLeftUp), mouse(platform::kMouseLeftDown),
        mouse(platform::kMouseLeftUp)});
}

void right_click_at(ScreenPoint p) { click_pair(p, platform::kMouseRightDown, platform::kMouseRightUp); }

void middle_click_at(ScreenPoint p) { click_pair(p, platform::kMouseMiddleDown, platform::kMouseMiddleUp); }

void wheel_at(ScreenPoint p, std::int32_t notches) {
  InputBlock block;
  move_to(p);
  send({mouse(platform::kMouseWheel, wheel_delta(notches))});
}

void drag_by(ScreenPoint start, std::int32_t dx, std::int32_t dy) {
  InputBlock block;
  move_to(start);
  send({mouse(platform::kMouseLeftDown)});
  pause_for(milliseconds(40));
  for (int i = 1; i <= 10; ++i) {
    move_to(drag_step(start, dx, dy, i));
    send({mouse(platform::kMouseMove)});
    pause_for(milliseconds(15));
  }
  send({mouse(platform::kMouseLeftUp)});
}

void send_raw_inputs(const std::vector<platform::InputEvent>& events) {
  InputBlock block;
  (void)platform::send_input(events);
}

void bring_to_foreground(WindowHandle hwnd) {
  if (platform::foreground_window() == hwnd) return;
  if (platform::is_iconic(hwnd)) (void)platform::show_window(hwnd, platform::ShowCommand::Restore);
  for (int attempt = 0; attempt < 5; ++attempt) {
    send({mouse(platform::kMouseMove)});
    (void)platform::bring_window_to_top(hwnd);
    (void)platform::set_foreground_window(hwnd);
    if (platform::foreground_window() == hwnd) return;
    pause_for(milliseconds(60));
  }
}

common::Status click_at_verified(ScreenPoint p) {
  if (common::Status attached = attach_input_desktop(); !attached.ok()) return attached;
  if (common::Status moved = platform::set_cursor_pos({p.x, p.y}); !moved.ok()) {
    return common::make_error("SetCursorPos(" + point_text(p) + ") failed: " + moved.error().text);
  }
  pause_for(milliseconds(30));
  common::Result<platform::WinPoint> read = platform::get_cursor_pos();
  if (!read.ok()) {
    return common::make_error("GetCursorPos after SetCursorPos(" + point_text(p) + ") failed: " + read.error().text);
  }
  if (read->x != p.x || read->y != p.y) {
    return common::make_error("cursor verification failed: requested " + point_text(p) + ", Windows reports " +
                              std::to_string(read->x) + "," + std::to_string(read->y));
  }
  std::array<platform::InputEvent, 1> down{mouse(platform::kMouseLeftDown)};
  std::array<platform::InputEvent, 1> up{mouse(platform::kMouseLeftUp)};
  platform::SendInputResult down_result = platform::send_input(down);
  pause_for(milliseconds(20));
  platform::SendInputResult up_result = platform::send_input(up);
  if (down_result.inserted != 1 || up_result.inserted != 1) {
    return common::make_error("SendInput click at " + point_text(p) + " was not accepted (down=" +
                              std::to_string(down_result.inserted) + ", up=" + std::to_string(up_result.inserted) +
                              "): " + platform::win32_error(up_result.last_error).text);
  }
  return common::ok_status();
}

}  // namespace input_routines

void click_element_centre(const ScreenRect& rect) {
  ScreenPoint centre = rect_centre(rect.x, rect.y, rect.w, rect.h);
  run_on_input_thread([centre] { input_routines::left_click_at(centre); });
}

void focus_on_input_thread(WindowHandle hwnd) {
  run_on_input_thread([hwnd] { input_routines::bring_to_foreground(hwnd); });
}

PreparedInputJob<common::Status> physical_click_job(ScreenPoint p) {
  return make_input_job([p] { return input_routines::click_at_verified(p); });
}

WindowHandle root_window_of(WindowHandle hwnd) {
  WindowHandle root = platform::window_root(hwnd);
  return root != 0 ? root : hwnd;
}

void force_foreground(WindowHandle hwnd) {
  WindowHandle root = root_window_of(hwnd);
  if (platform::foreground_window() == root) return;
  (void)platform::show_window(root, platform::ShowCommand::Minimize);
  (void)platform::show_window(root, platform::ShowCommand::Restore);
  for (int attempt = 0; attempt < 8; ++attempt) {
    (void)platform::set_foreground_window(root);
    if (platform::foreground_window() == root) return;
    pause_for(milliseconds(80));
  }
}

bool is_foreground_root(const platform::UiaElement& element) {
  common::Result<platform::WindowHandle> handle = platform::uia_current_native_window_handle(element);
  if (!handle.ok() || *handle == 0) return false;
  // No foreground window at all is no match, even for an element without one.
  WindowHandle foreground = platform::foreground_window();
  return foreground != 0 && root_window_of(*handle) == root_window_of(foreground);
}

common::Status ensure_process_mta() {
  static const common::Status kept = platform::increment_mta_usage();
  return kept;
}

}  // namespace desktop
