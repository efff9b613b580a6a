// The pixels of one top-level window, copied into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window.h"


namespace capture {

// 32-bit pixels, rows top to bottom without padding; each pixel is blue,
// green, red and a fourth byte as the system's bitmap delivers it.
struct CapturedImage {
  std::uint32_t width = 0;   // at least 1
  std::uint32_t height = 0;  // at least 1
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// The window drawn by itself, or, when it refuses, whatever the screen shows
// over its rectangle. Nothing when the window cannot be captured.
std::optional<CapturedImage> capture_window_pixels(platform::WindowHandle window);

}  // namespace capture
