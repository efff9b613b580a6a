// Test-only: a Win32 window under the name the platform layer gives it.
#pragma once

#include "test_platform.h"  // windows.h, trimmed

#include "platform/window.h"

namespace kx_test::win32 {

inline platform::WindowHandle handle(HWND w) { return reinterpret_cast<platform::WindowHandle>(w); }

}  // namespace kx_test::win32
