// Conversions shared by the Win32 desktop families: window handles as
// numbers, and failures as HRESULT errors.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/error.h"
#include "platform/hresult.h"
#include "platform/window.h"

namespace platform::win32 {

inline HWND to_hwnd(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
inline WindowHandle from_hwnd(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

// The calling thread's last Win32 error as an HRESULT error.
inline common::Error last_win32_error() { return win32_error(static_cast<std::uint32_t>(GetLastError())); }
inline common::Error hresult_failure(HRESULT hr) { return hresult_error(static_cast<std::uint32_t>(hr)); }

inline WinRect to_win_rect(const RECT& r) { return WinRect{r.left, r.top, r.right, r.bottom}; }

// A memory device context with a bitmap selected into it; on destruction the
// previous object is selected back and both are deleted.
struct SelectedBitmap {
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;

  SelectedBitmap() = default;
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;
  ~SelectedBitmap() {
    if (memory != nullptr && previous != nullptr) SelectObject(memory, previous);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
  }

  // Selects the bitmap into the memory context; false when that fails.
  bool select() {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (old == nullptr || old == HGDI_ERROR) return false;
    previous = old;
    return true;
  }
};

}  // namespace platform::win32
