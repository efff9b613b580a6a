#include "platform/hresult.h"

#include <windows.h>

#include "win32_util.h"

namespace platform {

std::string hresult_message(std::uint32_t hr) {
  std::string text = win32::system_message_text(static_cast<DWORD>(hr));
  // Some systems only carry the text under the plain Win32 code.
  if (text.empty() && (hr & 0xFFFF0000u) == 0x80070000u) text = win32::system_message_text(hr & 0xFFFFu);
  return text;
}

std::uint32_t last_win32_error_code() { return static_cast<std::uint32_t>(GetLastError()); }

}  // namespace platform
