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

std::optional<std::uint64_t> process_user_key(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return std::nullopt;
  Handle token(raw_token);
  // A TOKEN_USER with the largest SID there is.
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  // FNV-1a over the SID's bytes: a key, not a secret; a collision only makes
  // two accounts share places as one. 0 and all ones mean "unknown" to some
  // of its users.
  const auto* bytes = static_cast<const unsigned char*>(sid);
  std::uint64_t key = 14695981039346656037ull;
  for (DWORD i = 0, n = GetLengthSid(sid); i < n; ++i) key = (key ^ bytes[i]) * 1099511628211ull;
  if (key == 0 || key == ~std::uint64_t{0}) key = 1;
  return key;
}

}  // namespace platform::win32
