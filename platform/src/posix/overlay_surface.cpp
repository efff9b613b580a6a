#include "platform/overlay_surface.h"

#include "posix/desktop_stub.h"

namespace platform {

OverlayWindow& OverlayWindow::operator=(OverlayWindow&& other) noexcept {
  std::swap(hwnd_, other.hwnd_);
  return *this;
}
OverlayWindow::~OverlayWindow() = default;

struct OverlayBitmap::State {};
OverlayBitmap::OverlayBitmap() = default;
OverlayBitmap::OverlayBitmap(std::unique_ptr<State> state) : state_(std::move(state)) {}
OverlayBitmap::OverlayBitmap(OverlayBitmap&&) noexcept = default;
OverlayBitmap& OverlayBitmap::operator=(OverlayBitmap&&) noexcept = default;
OverlayBitmap::~OverlayBitmap() = default;
std::int32_t OverlayBitmap::width() const { return 0; }
std::int32_t OverlayBitmap::height() const { return 0; }
std::span<std::uint8_t> OverlayBitmap::pixels() { return {}; }

bool register_overlay_class(std::string_view) { return false; }
common::Result<OverlayWindow> create_overlay_window(std::uint32_t, std::string_view, std::string_view, std::uint32_t, WinRect) {
  return posix::no_desktop();
}
bool set_window_display_affinity(WindowHandle, std::uint32_t) { return false; }
common::Result<OverlayBitmap> create_overlay_bitmap(std::int32_t, std::int32_t) { return posix::no_desktop(); }
bool update_layered_window(WindowHandle, const OverlayBitmap&, WinPoint) { return false; }
void pump_thread_messages() {}

}  // namespace platform
