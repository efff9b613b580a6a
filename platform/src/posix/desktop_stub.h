// Until the desktop stand-in answers a call, it fails the way a machine
// without an interactive desktop would.
#pragma once

#include "platform/hresult.h"

namespace platform::posix {

extern thread_local std::uint32_t g_last_win32_error;

inline common::Error no_desktop() {
  g_last_win32_error = kWin32AccessDenied;
  return win32_error(kWin32AccessDenied);
}

}  // namespace platform::posix
