// Stand-in for copying window pixels: the desktop world's compositor draws them.
#include "platform/pixel_capture.h"

#include <cstring>

#include "platform/hresult.h"
#include "standin/desktop/compositor.h"
#include "standin/desktop/world.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

struct CaptureSurface::State {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // top-down BGRA
  bool drawn = false;
};
CaptureSurface::CaptureSurface() = default;
CaptureSurface::CaptureSurface(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptureSurface::CaptureSurface(CaptureSurface&&) noexcept = default;
CaptureSurface& CaptureSurface::operator=(CaptureSurface&&) noexcept = default;
CaptureSurface::~CaptureSurface() = default;

common::Result<CaptureSurface> create_capture_surface(std::int32_t width, std::int32_t height) {
  // A bitmap the screen device could not create.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 28)) {
    set_last_error(kWin32InvalidParameter);
    return win32_error(kWin32InvalidParameter);
  }
  auto s = std::make_unique<CaptureSurface::State>();
  s->width = width;
  s->height = height;
  s->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return CaptureSurface(std::move(s));
}

bool print_window(CaptureSurface& surface, WindowHandle hwnd, std::uint32_t flags) {
  if (!surface.state()) return false;
  bool ok = false;
  (void)visit_desktop([&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    ok = w && !w->refuses_print && !w->minimized;
    v.log("print_window", json::Object{{"hwnd", json::Value(hwnd)},
                                       {"flags", json::Value(static_cast<std::uint64_t>(flags))},
                                       {"ok", ok}});
    if (!ok) return;
    CaptureSurface::State& s = *surface.state();
    Canvas c(s.width, s.height, w->rect.x, w->rect.y);
    draw_window(c, v.d, *w);
    s.pixels = std::move(c.pixels);
    s.drawn = true;
  });
  return ok;
}

bool copy_from_screen(CaptureSurface& surface, std::int32_t src_x, std::int32_t src_y) {
  if (!surface.state()) return false;
  bool ok = false;
  (void)visit_desktop([&](Visit& v) {
    CaptureSurface::State& s = *surface.state();
    Canvas c = compose_region(v.d, Rect{src_x, src_y, s.width, s.height});
    s.pixels = std::move(c.pixels);
    s.drawn = true;
    ok = true;
    v.log("screen_copy", json::Object{{"x", json::Value(static_cast<std::int64_t>(src_x))},
                                      {"y", json::Value(static_cast<std::int64_t>(src_y))},
                                      {"w", json::Value(static_cast<std::int64_t>(s.width))},
                                      {"h", json::Value(static_cast<std::int64_t>(s.height))}});
  });
  return ok;
}

std::int32_t read_surface_bits(CaptureSurface& surface, std::span<std::uint8_t> out) {
  const CaptureSurface::State* s = surface.state();
  if (!s || out.size() < s->pixels.size()) return 0;
  std::memcpy(out.data(), s->pixels.data(), s->pixels.size());
  return s->height;
}

}  // namespace platform
