#include "platform/window.h"

namespace platform {

std::vector<WindowHandle> enum_top_windows() { return {}; }
std::vector<WindowHandle> enum_child_windows(WindowHandle) { return {}; }
bool is_window(WindowHandle) { return false; }
bool is_window_visible(WindowHandle) { return false; }
bool is_iconic(WindowHandle) { return false; }
std::string window_text(WindowHandle, std::size_t) { return {}; }
std::string window_class_name(WindowHandle, std::size_t) { return {}; }
std::optional<WinRect> window_rect(WindowHandle) { return std::nullopt; }
std::uint32_t window_process_id(WindowHandle) { return 0; }
WindowHandle window_owner(WindowHandle) { return 0; }
WindowHandle window_root(WindowHandle) { return 0; }
std::uint32_t window_style(WindowHandle) { return 0; }
std::uint32_t window_ex_style(WindowHandle) { return 0; }
WindowHandle foreground_window() { return 0; }
bool set_foreground_window(WindowHandle) { return false; }
bool bring_window_to_top(WindowHandle) { return false; }
bool show_window(WindowHandle, ShowCommand) { return false; }
WindowHandle window_from_point(WinPoint) { return 0; }
std::optional<WinPoint> screen_to_client(WindowHandle, WinPoint) { return std::nullopt; }
bool post_message(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t) { return false; }

}  // namespace platform
