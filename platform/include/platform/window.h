// Top-level and child windows of the interactive desktop: enumeration in Z
// order, texts read through a buffer of a given number of UTF-16 units,
// rectangles, visibility, owner and root, style, owning process, foreground,
// the window under a point and posted messages.
//
// Win32: EnumWindows, EnumChildWindows, IsWindow, IsWindowVisible, IsIconic,
// GetWindowTextW, GetClassNameW, GetWindowRect, GetWindowThreadProcessId,
// GetWindow (GW_OWNER), GetAncestor (GA_ROOT), GetWindowLongPtrW (GWL_STYLE,
// GWL_EXSTYLE), GetForegroundWindow, SetForegroundWindow, BringWindowToTop,
// ShowWindow, WindowFromPoint, ScreenToClient, PostMessageW.
//
// POSIX stand-in: the windows of the one interactive desktop of the stand-in
// machine (<machine>/desktop), shared by every process of that machine: the
// windows of the scenes that sim-app processes show, the overlay windows of
// this system, and decoys a test raises. A window of a process that has ended
// is gone. Handles are small numbers that are never reused on one desktop.
// Changes (foreground, Z order, show state, posted clicks) are made under the
// desktop's lock and written to its journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A window handle as an opaque number; 0 is no window.
using WindowHandle = std::uint64_t;

// A rectangle as the system gives it: left, top, right, bottom (screen pixels
// unless said otherwise).
struct WinRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WinRect&, const WinRect&) = default;
};

struct WinPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WinPoint&, const WinPoint&) = default;
};

// Style bits (GWL_STYLE) and extended style bits (GWL_EXSTYLE).
inline constexpr std::uint32_t kWsPopup = 0x80000000u;
inline constexpr std::uint32_t kWsChild = 0x40000000u;
inline constexpr std::uint32_t kWsMinimize = 0x20000000u;
inline constexpr std::uint32_t kWsVisible = 0x10000000u;
inline constexpr std::uint32_t kWsDisabled = 0x08000000u;
inline constexpr std::uint32_t kWsExTopmost = 0x00000008u;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020u;  // input passes through
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080u;
inline constexpr std::uint32_t kWsExLayered = 0x00080000u;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000u;

// ShowWindow commands.
enum class ShowCommand : std::int32_t {
  Hide = 0,            // SW_HIDE
  Minimize = 6,        // SW_MINIMIZE
  ShowNoActivate = 4,  // SW_SHOWNOACTIVATE
  Restore = 9,         // SW_RESTORE
};

// Messages and their key-state flag.
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint64_t kMkLButton = 0x0001;

// EnumWindows: every top-level window, top of the Z order first. A failing
// enumeration gives the windows seen until then.
std::vector<WindowHandle> enum_top_windows();
// EnumChildWindows: every descendant (children of children included) in the
// system's order.
std::vector<WindowHandle> enum_child_windows(WindowHandle parent);

bool is_window(WindowHandle hwnd);
bool is_window_visible(WindowHandle hwnd);  // minimised windows count as visible
bool is_iconic(WindowHandle hwnd);

// GetWindowTextW / GetClassNameW into a buffer of `buffer_units` UTF-16 units
// (so at most buffer_units - 1 units of text), decoded to UTF-8 with each
// unpaired surrogate as U+FFFD. Empty when the window has none or the read
// fails.
std::string window_text(WindowHandle hwnd, std::size_t buffer_units);
std::string window_class_name(WindowHandle hwnd, std::size_t buffer_units);

// GetWindowRect; nullopt when it fails.
std::optional<WinRect> window_rect(WindowHandle hwnd);
// GetWindowThreadProcessId: the owning process id, 0 when it cannot be read.
std::uint32_t window_process_id(WindowHandle hwnd);
// GetWindow(GW_OWNER); 0 for an unowned window.
WindowHandle window_owner(WindowHandle hwnd);
// GetAncestor(GA_ROOT); 0 when the system gives none.
WindowHandle window_root(WindowHandle hwnd);
// GetWindowLongPtrW(GWL_STYLE) and (GWL_EXSTYLE); 0 when unreadable.
std::uint32_t window_style(WindowHandle hwnd);
std::uint32_t window_ex_style(WindowHandle hwnd);

// GetForegroundWindow; 0 when none.
WindowHandle foreground_window();
// SetForegroundWindow / BringWindowToTop / ShowWindow: the system's answer
// (callers mostly ignore it).
bool set_foreground_window(WindowHandle hwnd);
bool bring_window_to_top(WindowHandle hwnd);
bool show_window(WindowHandle hwnd, ShowCommand cmd);

// WindowFromPoint: the deepest visible window under the screen point, skipping
// windows that are transparent to input; 0 when none.
WindowHandle window_from_point(WinPoint screen);
// ScreenToClient; nullopt when the window is gone.
std::optional<WinPoint> screen_to_client(WindowHandle hwnd, WinPoint screen);

// PostMessageW; true when the message was queued.
bool post_message(WindowHandle hwnd, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);

}  // namespace platform
