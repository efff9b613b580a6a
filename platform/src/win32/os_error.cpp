#include "platform/os_error.h"

#include <windows.h>

#include <string>

#include "common/text.h"

namespace platform {

namespace {

std::string system_message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "Unknown error " + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  std::string text = common::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  LocalFree(buf);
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
