// A layered, topmost, click-through window drawn from a premultiplied BGRA
// frame: the cursor overlay.
//
// Win32: RegisterClassW (class style 0, a window procedure that hands every
// message to DefWindowProcW), CreateWindowExW, SetWindowDisplayAffinity,
// CreateCompatibleDC + CreateDIBSection (top-down, 32 bits per pixel, BI_RGB,
// DIB_RGB_COLORS) + SelectObject, ShowWindow, UpdateLayeredWindow (AC_SRC_OVER,
// constant alpha 255, AC_SRC_ALPHA, ULW_ALPHA), PeekMessageW +
// TranslateMessage + DispatchMessageW, and DestroyWindow, SelectObject back,
// DeleteObject, DeleteDC on destruction.
//
// POSIX stand-in: the window is a window of the stand-in desktop owned by
// this process, with the given styles (WS_EX_TRANSPARENT makes input pass
// through it, WS_EX_TOPMOST keeps it above other windows); excluded from
// capture it does not appear in screen copies. Updates move it and keep the
// last frame; both are written to the journal.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.h"
#include "platform/owned.h"
#include "platform/window.h"

namespace platform {

// SetWindowDisplayAffinity value.
inline constexpr std::uint32_t kWdaExcludeFromCapture = 0x11;

// Registers a window class whose procedure passes every message to the
// default one; false when it failed (already registered included).
bool register_overlay_class(std::string_view class_name);

// A created window; destroyed when this is destroyed. Move-only.
class OverlayWindow {
 public:
  OverlayWindow() = default;
  explicit OverlayWindow(WindowHandle hwnd) : hwnd_(hwnd) {}
  WindowHandle handle() const { return hwnd_.get(); }

 private:
  struct Destroy {
    void operator()(WindowHandle hwnd) const;
  };
  Owned<WindowHandle, 0, Destroy> hwnd_;
};

// CreateWindowExW(ex_style, class, title, style, x, y, w, h, no parent, menu
// or instance).
common::Result<OverlayWindow> create_overlay_window(std::uint32_t ex_style, std::string_view class_name,
                                                    std::string_view title, std::uint32_t style,
                                                    WinRect rect);
// SetWindowDisplayAffinity; the system's answer.
bool set_window_display_affinity(WindowHandle hwnd, std::uint32_t affinity);

// A top-down 32-bit DIB section selected into a screen-compatible memory DC;
// its pixels are writable in place (blue, green, red, alpha, rows top to
// bottom). Everything is released when destroyed. Move-only.
class OverlayBitmap {
 public:
  struct State;  // defined by each implementation
  OverlayBitmap();
  explicit OverlayBitmap(std::unique_ptr<State> state);
  OverlayBitmap(OverlayBitmap&&) noexcept;
  OverlayBitmap& operator=(OverlayBitmap&&) noexcept;
  ~OverlayBitmap();
  State* state() const { return state_.get(); }
  std::int32_t width() const;
  std::int32_t height() const;
  std::span<std::uint8_t> pixels();  // width * height * 4 bytes

 private:
  std::unique_ptr<State> state_;
};

common::Result<OverlayBitmap> create_overlay_bitmap(std::int32_t width, std::int32_t height);

// UpdateLayeredWindow: places the window's top-left corner at `position`,
// sized as the bitmap, drawn from the bitmap with per-pixel alpha.
bool update_layered_window(WindowHandle hwnd, const OverlayBitmap& bitmap, WinPoint position);

// Dispatches every pending message of the calling thread (PeekMessageW with
// PM_REMOVE, TranslateMessage, DispatchMessageW) until none is left.
void pump_thread_messages();

}  // namespace platform
