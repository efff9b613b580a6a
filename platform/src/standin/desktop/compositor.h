// The stand-in's pixels: each window, its Win32 controls and its UI elements
// drawn into 32-bit BGRA (fourth byte 0, as a screen device delivers it),
// every text in one ink colour with the bitmap font of font.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "standin/desktop/model.h"

namespace platform::standin_desktop {

// The ink colour, as blue, green, red. Nothing else is drawn in it.
inline constexpr std::uint8_t kInkBlue = 0x20;
inline constexpr std::uint8_t kInkGreen = 0x40;
inline constexpr std::uint8_t kInkRed = 0xA0;

struct Canvas {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // top-down BGRA rows
  // Drawing is offset by (-origin_x, -origin_y): callers draw in screen
  // coordinates.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;

  Canvas(std::int32_t w, std::int32_t h, std::int32_t ox = 0, std::int32_t oy = 0);
  void fill(const Rect& r, std::uint8_t b, std::uint8_t g, std::uint8_t red, const Rect& clip);
  void frame(const Rect& r, std::uint8_t b, std::uint8_t g, std::uint8_t red, const Rect& clip);
  // Text from (x, y), top-left of its first cell; non-ASCII characters are
  // drawn as solid blocks.
  void text(std::int32_t x, std::int32_t y, std::string_view s, const Rect& clip);
  // Premultiplied BGRA blended over the canvas.
  void blend(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::string_view bgra);
};

// The window alone, as PrintWindow draws it, into a canvas of its size.
void draw_window(Canvas& c, Desktop& d, Window& w);
// The screen: every shown window, bottom of the Z order first, without the
// windows excluded from capture.
Canvas compose_screen_canvas(Desktop& d);
Canvas compose_region(Desktop& d, const Rect& region);

}  // namespace platform::standin_desktop
