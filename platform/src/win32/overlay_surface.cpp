#include "platform/overlay_surface.h"

#include <windows.h>

#include "desktop_util.h"
#include "win32_util.h"

namespace platform {

namespace {

LRESULT CALLBACK overlay_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

bool register_overlay_class(std::string_view class_name) {
  std::wstring name = win32::wide(class_name);
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = overlay_procedure;
  wc.lpszClassName = name.c_str();
  return RegisterClassW(&wc) != 0;
}

void OverlayWindow::Destroy::operator()(WindowHandle hwnd) const { DestroyWindow(win32::to_hwnd(hwnd)); }

common::Result<OverlayWindow> create_overlay_window(std::uint32_t ex_style, std::string_view class_name,
                                                    std::string_view title, std::uint32_t style, WinRect rect) {
  std::wstring wclass = win32::wide(class_name);
  std::wstring wtitle = win32::wide(title);
  HWND hwnd = CreateWindowExW(ex_style, wclass.c_str(), wtitle.c_str(), style, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
  if (hwnd == nullptr) return win32::last_win32_error();
  return OverlayWindow(win32::from_hwnd(hwnd));
}

bool set_window_display_affinity(WindowHandle hwnd, std::uint32_t affinity) {
  return SetWindowDisplayAffinity(win32::to_hwnd(hwnd), affinity) != FALSE;
}

struct OverlayBitmap::State {
  win32::SelectedBitmap surface;
  void* bits = nullptr;  // the DIB section's pixels, owned by its bitmap
  std::int32_t width = 0;
  std::int32_t height = 0;
};

OverlayBitmap::OverlayBitmap() = default;
OverlayBitmap::OverlayBitmap(std::unique_ptr<State> state) : state_(std::move(state)) {}
OverlayBitmap::OverlayBitmap(OverlayBitmap&&) noexcept = default;
OverlayBitmap& OverlayBitmap::operator=(OverlayBitmap&&) noexcept = default;
OverlayBitmap::~OverlayBitmap() = default;

std::int32_t OverlayBitmap::width() const { return state_ == nullptr ? 0 : state_->width; }
std::int32_t OverlayBitmap::height() const { return state_ == nullptr ? 0 : state_->height; }

std::span<std::uint8_t> OverlayBitmap::pixels() {
  if (state_ == nullptr || state_->bits == nullptr) return {};
  return {static_cast<std::uint8_t*>(state_->bits),
          static_cast<std::size_t>(state_->width) * static_cast<std::size_t>(state_->height) * 4};
}

common::Result<OverlayBitmap> create_overlay_bitmap(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return win32_error(ERROR_INVALID_PARAMETER);
  auto state = std::make_unique<OverlayBitmap::State>();
  state->width = width;
  state->height = height;
  win32::SelectedBitmap& surface = state->surface;
  if ((surface.memory = CreateCompatibleDC(nullptr)) == nullptr) return hresult_error(kHrFail);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  surface.bitmap = CreateDIBSection(surface.memory, &info, DIB_RGB_COLORS, &state->bits, nullptr, 0);
  if (surface.bitmap == nullptr || state->bits == nullptr) return hresult_error(kHrFail);
  if (!surface.select()) return hresult_error(kHrFail);
  return OverlayBitmap(std::move(state));
}

bool update_layered_window(WindowHandle hwnd, const OverlayBitmap& bitmap, WinPoint position) {
  auto* s = bitmap.state();
  if (s == nullptr) return false;
  POINT destination{position.x, position.y};
  SIZE size{s->width, s->height};
  POINT source{0, 0};
  BLENDFUNCTION blend{};
  blend.BlendOp = AC_SRC_OVER;
  blend.BlendFlags = 0;
  blend.SourceConstantAlpha = 255;
  blend.AlphaFormat = AC_SRC_ALPHA;
  return UpdateLayeredWindow(win32::to_hwnd(hwnd), nullptr, &destination, &size, s->surface.memory, &source, 0, &blend,
                             ULW_ALPHA) != FALSE;
}

void pump_thread_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace platform
