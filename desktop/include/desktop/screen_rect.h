// ScreenRect: every rectangle of the desktop automation, in screen pixels.
#pragma once

#include <cstdint>

namespace desktop {

struct ScreenRect {
  std::int32_t x = 0;  // left edge
  std::int32_t y = 0;  // top edge
  std::int32_t w = 0;  // width; zero or negative for an empty or inverted source
  std::int32_t h = 0;  // height; likewise
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A (left, top, right, bottom) rectangle as the system reports it. The
// subtraction wraps like the system's own 32-bit arithmetic instead of being
// undefined for extreme edges.
inline ScreenRect rect_from_edges(std::int32_t left, std::int32_t top, std::int32_t right,
                                  std::int32_t bottom) {
  auto span = [](std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
  };
  return ScreenRect{left, top, span(left, right), span(top, bottom)};
}

}  // namespace desktop
