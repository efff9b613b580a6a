#include "win32_util.h"

#include <algorithm>

#include "common/text.h"

namespace platform::win32 {

std::wstring wide(std::string_view s) {
  std::u16string u = common::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) {
  return common::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string system_message_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return {};
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  std::string text = narrow(std::wstring_view(buf, n));
  LocalFree(buf);
  return text;
}

common::Result<std::size_t> read_handle(HANDLE h, std::span<std::uint8_t> out) {
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), MAXDWORD));
  DWORD got = 0;
  if (ReadFile(h, out.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
  return common::make_error(error_text(err));
}

}  // namespace platform::win32
