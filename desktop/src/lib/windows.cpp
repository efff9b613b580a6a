#include "desktop/windows.h"

#include "platform/process_image.h"
#include "platform/window.h"

namespace desktop {

std::vector<WindowInfo> enumerate_windows() {
  std::vector<WindowInfo> windows;
  for (WindowHandle hwnd : platform::enum_top_windows()) {
    if (!platform::is_window_visible(hwnd)) continue;
    std::string title = platform::window_text(hwnd, 512);
    if (title.empty()) continue;
    WindowInfo info;
    info.title = std::move(title);
    info.hwnd = hwnd;
    info.pid = platform::window_process_id(hwnd);
    if (auto r = platform::window_rect(hwnd)) info.rect = rect_from_edges(r->left, r->top, r->right, r->bottom);
    info.image = process_image_name(info.pid);
    windows.push_back(std::move(info));
  }
  return windows;
}

std::string process_image_name(std::uint32_t pid) {
  if (pid == 0) return {};
  const std::optional<std::string> path = platform::process_image_path(pid, 260);
  if (!path) return {};
  return path_file_name(*path);
}

}  // namespace desktop
