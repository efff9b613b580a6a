// Copying window pixels into memory as 32-bit BGRA.
//
// Win32: GetDC(nullptr), CreateCompatibleDC, CreateCompatibleBitmap,
// SelectObject, PrintWindow, BitBlt (SRCCOPY), GetDIBits (BITMAPINFOHEADER of
// size 40, negative height for top-down rows, 32 bits per pixel, BI_RGB,
// DIB_RGB_COLORS), and on destruction SelectObject back, DeleteObject,
// DeleteDC and ReleaseDC.
//
// POSIX stand-in: the desktop's compositor draws each window, its controls
// and their names with a small built-in bitmap font. PrintWindow draws the
// window alone (a scene may make a window refuse it); BitBlt copies the
// composed screen, in which windows excluded from capture do not appear.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"
#include "platform/window.h"

namespace platform {

// PrintWindow flag.
inline constexpr std::uint32_t kPwRenderFullContent = 2;

// A screen-compatible memory device context with a bitmap of a fixed size
// selected into it; everything is released when destroyed. Move-only.
class CaptureSurface {
 public:
  struct State;  // defined by each implementation
  CaptureSurface();
  explicit CaptureSurface(std::unique_ptr<State> state);
  CaptureSurface(CaptureSurface&&) noexcept;
  CaptureSurface& operator=(CaptureSurface&&) noexcept;
  ~CaptureSurface();
  State* state() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// GetDC(nullptr) + CreateCompatibleDC + CreateCompatibleBitmap(width, height)
// + SelectObject; fails when any of them does.
common::Result<CaptureSurface> create_capture_surface(std::int32_t width, std::int32_t height);

// PrintWindow(hwnd, memory DC, flags): true when the window drew itself.
bool print_window(CaptureSurface& surface, WindowHandle hwnd, std::uint32_t flags);
// BitBlt from the screen at (src_x, src_y) to (0, 0), the surface's size.
bool copy_from_screen(CaptureSurface& surface, std::int32_t src_x, std::int32_t src_y);
// GetDIBits of the whole bitmap as top-down 32-bit rows into `out` (at least
// width * height * 4 bytes): the number of lines read, 0 on failure.
std::int32_t read_surface_bits(CaptureSurface& surface, std::span<std::uint8_t> out);

}  // namespace platform
