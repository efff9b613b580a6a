#include "capture/window_capture.h"

#include "platform/pixel_capture.h"
#include "platform/window.h"

namespace capture {

std::optional<CapturedImage> capture_window_pixels(platform::WindowHandle window) {
  if (window == 0) return std::nullopt;
  const std::optional<platform::WinRect> rect = platform::window_rect(window);
  if (!rect) return std::nullopt;
  const std::int64_t width = static_cast<std::int64_t>(rect->right) - rect->left;
  const std::int64_t height = static_cast<std::int64_t>(rect->bottom) - rect->top;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;

  // The surface releases its bitmap and device contexts on every way out.
  auto surface = platform::create_capture_surface(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (!surface) return std::nullopt;
  if (!platform::print_window(*surface, window, platform::kPwRenderFullContent) &&
      !platform::copy_from_screen(*surface, rect->left, rect->top)) {
    return std::nullopt;
  }
  CapturedImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  if (platform::read_surface_bits(*surface, image.pixels) == 0) return std::nullopt;
  return image;
}

}  // namespace capture
