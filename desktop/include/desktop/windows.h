// The visible, titled top-level windows of the desktop and the image names of
// their processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/automation_refs.h"
#include "desktop/screen_rect.h"

namespace desktop {

struct WindowInfo {
  std::string title;  // never empty; at most 511 UTF-16 units as read
  std::string image;  // executable file name; empty when unreadable
  WindowHandle hwnd{};
  ScreenRect rect;        // all zero when unreadable
  std::uint32_t pid = 0;  // 0 when unreadable
};

// Top of the Z order first. Never fails: a failing enumeration returns what
// it collected.
std::vector<WindowInfo> enumerate_windows();

// The file name of the process's executable image (case and extension kept),
// or empty text.
std::string process_image_name(std::uint32_t pid);

// The part of a Windows path after its last '\' or '/'; the whole path when
// it has neither.
std::string path_file_name(std::string_view path);

}  // namespace desktop
