#include "platform/pixel_capture.h"

#include <windows.h>

#include "desktop_util.h"

namespace platform {

struct CaptureSurface::State {
  // Released in reverse order: the screen context goes last.
  struct ScreenDc {
    HDC dc = nullptr;
    ~ScreenDc() {
      if (dc != nullptr) ReleaseDC(nullptr, dc);
    }
  } screen;
  win32::SelectedBitmap target;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

CaptureSurface::CaptureSurface() = default;
CaptureSurface::CaptureSurface(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptureSurface::CaptureSurface(CaptureSurface&&) noexcept = default;
CaptureSurface& CaptureSurface::operator=(CaptureSurface&&) noexcept = default;
CaptureSurface::~CaptureSurface() = default;

common::Result<CaptureSurface> create_capture_surface(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return win32_error(ERROR_INVALID_PARAMETER);
  auto state = std::make_unique<CaptureSurface::State>();
  state->width = width;
  state->height = height;
  // The GDI calls below do not all set a last error; a failure without one
  // is reported as the generic failure.
  HDC screen = state->screen.dc = GetDC(nullptr);
  if (screen == nullptr) return hresult_error(kHrFail);
  win32::SelectedBitmap& target = state->target;
  if ((target.memory = CreateCompatibleDC(screen)) == nullptr) return hresult_error(kHrFail);
  if ((target.bitmap = CreateCompatibleBitmap(screen, width, height)) == nullptr) return hresult_error(kHrFail);
  if (!target.select()) return hresult_error(kHrFail);
  return CaptureSurface(std::move(state));
}

bool print_window(CaptureSurface& surface, WindowHandle hwnd, std::uint32_t flags) {
  auto* s = surface.state();
  if (s == nullptr) return false;
  return PrintWindow(win32::to_hwnd(hwnd), s->target.memory, flags) != FALSE;
}

bool copy_from_screen(CaptureSurface& surface, std::int32_t src_x, std::int32_t src_y) {
  auto* s = surface.state();
  if (s == nullptr) return false;
  return BitBlt(s->target.memory, 0, 0, s->width, s->height, s->screen.dc, src_x, src_y, SRCCOPY) != FALSE;
}

std::int32_t read_surface_bits(CaptureSurface& surface, std::span<std::uint8_t> out) {
  auto* s = surface.state();
  if (s == nullptr) return 0;
  if (out.size() / 4 / static_cast<std::size_t>(s->width) < static_cast<std::size_t>(s->height)) return 0;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = s->width;
  info.bmiHeader.biHeight = -s->height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return GetDIBits(s->target.memory, s->target.bitmap, 0, static_cast<UINT>(s->height), out.data(), &info,
                   DIB_RGB_COLORS);
}

}  // namespace platform
