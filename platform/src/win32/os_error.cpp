#include "platform/os_error.h"

#include <windows.h>

#include <string>

#include "win32_util.h"

namespace platform {

namespace {

std::string system_message(DWORD code) {
  std::string text = win32::system_message_text(code);
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return ec.message();
  return system_message(static_cast<DWORD>(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
}

std::error_code last_os_error_code() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace platform
