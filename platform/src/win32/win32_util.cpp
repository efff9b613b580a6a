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

common::Result<std::size_t> read_handle(HANDLE h, std::span<std::uint8_t> out) {
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), MAXDWORD));
  DWORD got = 0;
  if (ReadFile(h, out.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
  return common::make_error(error_text(err));
}

}  // namespace platform::win32
