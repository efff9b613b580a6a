#include "platform/window.h"

#include <windows.h>

#include <vector>

#include "desktop_util.h"
#include "win32_util.h"

namespace platform {

using win32::from_hwnd;
using win32::to_hwnd;

namespace {

BOOL CALLBACK collect_window(HWND hwnd, LPARAM out) {
  reinterpret_cast<std::vector<WindowHandle>*>(out)->push_back(from_hwnd(hwnd));
  return TRUE;
}

// A text read through a buffer of exactly `units` UTF-16 units.
template <typename Read>
std::string read_text(std::size_t units, Read read) {
  if (units == 0) return {};
  std::wstring buf(units, L'\0');
  int n = read(buf.data(), static_cast<int>(units));
  if (n <= 0) return {};
  return win32::narrow(std::wstring_view(buf.data(), static_cast<std::size_t>(n)));
}

}  // namespace

std::vector<WindowHandle> enum_top_windows() {
  std::vector<WindowHandle> out;
  // A failing enumeration leaves the windows it reported before.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<WindowHandle> enum_child_windows(WindowHandle parent) {
  std::vector<WindowHandle> out;
  EnumChildWindows(to_hwnd(parent), collect_window, reinterpret_cast<LPARAM>(&out));
  return out;
}

bool is_window(WindowHandle hwnd) { return IsWindow(to_hwnd(hwnd)) != FALSE; }
bool is_window_visible(WindowHandle hwnd) { return IsWindowVisible(to_hwnd(hwnd)) != FALSE; }
bool is_iconic(WindowHandle hwnd) { return IsIconic(to_hwnd(hwnd)) != FALSE; }

std::string window_text(WindowHandle hwnd, std::size_t buffer_units) {
  return read_text(buffer_units, [&](wchar_t* buf, int units) { return GetWindowTextW(to_hwnd(hwnd), buf, units); });
}

std::string window_class_name(WindowHandle hwnd, std::size_t buffer_units) {
  return read_text(buffer_units, [&](wchar_t* buf, int units) { return GetClassNameW(to_hwnd(hwnd), buf, units); });
}

std::optional<WinRect> window_rect(WindowHandle hwnd) {
  RECT r{};
  if (!GetWindowRect(to_hwnd(hwnd), &r)) return std::nullopt;
  return win32::to_win_rect(r);
}

std::uint32_t window_process_id(WindowHandle hwnd) {
  DWORD pid = 0;
  if (GetWindowThreadProcessId(to_hwnd(hwnd), &pid) == 0) return 0;
  return pid;
}

WindowHandle window_owner(WindowHandle hwnd) { return from_hwnd(GetWindow(to_hwnd(hwnd), GW_OWNER)); }
WindowHandle window_root(WindowHandle hwnd) { return from_hwnd(GetAncestor(to_hwnd(hwnd), GA_ROOT)); }

std::uint32_t window_style(WindowHandle hwnd) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(to_hwnd(hwnd), GWL_STYLE));
}
std::uint32_t window_ex_style(WindowHandle hwnd) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(to_hwnd(hwnd), GWL_EXSTYLE));
}

WindowHandle foreground_window() { return from_hwnd(GetForegroundWindow()); }
bool set_foreground_window(WindowHandle hwnd) { return SetForegroundWindow(to_hwnd(hwnd)) != FALSE; }
bool bring_window_to_top(WindowHandle hwnd) { return BringWindowToTop(to_hwnd(hwnd)) != FALSE; }
bool show_window(WindowHandle hwnd, ShowCommand cmd) {
  return ShowWindow(to_hwnd(hwnd), static_cast<int>(cmd)) != FALSE;
}

WindowHandle window_from_point(WinPoint screen) { return from_hwnd(WindowFromPoint(POINT{screen.x, screen.y})); }

std::optional<WinPoint> screen_to_client(WindowHandle hwnd, WinPoint screen) {
  POINT p{screen.x, screen.y};
  if (!ScreenToClient(to_hwnd(hwnd), &p)) return std::nullopt;
  return WinPoint{p.x, p.y};
}

bool post_message(WindowHandle hwnd, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
  return PostMessageW(to_hwnd(hwnd), msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) != FALSE;
}

}  // namespace platform
