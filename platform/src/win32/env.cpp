#include "platform/env.h"

#include <windows.h>

#include <string>

#include "common/text.h"

namespace platform {
namespace {
std::wstring wide(std::string_view s) {
  auto u = common::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}
std::string narrow(const wchar_t* p, std::size_t n) {
  return common::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), n));
}
bool valid_utf16(const wchar_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> get_env(std::string_view name, bool* valid_unicode) {
  if (valid_unicode != nullptr) *valid_unicode = true;
  std::wstring wname = wide(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  if (valid_unicode != nullptr) *valid_unicode = valid_utf16(buf.data(), buf.size());
  return narrow(buf.data(), buf.size());
}

void set_env(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unset_env(std::string_view name) { SetEnvironmentVariableW(wide(name).c_str(), nullptr); }

std::vector<std::pair<std::string, std::string>> env_snapshot() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != 0;) {
    std::size_t len = wcslen(p);
    std::wstring_view kv(p, len);
    // Skip the drive-letter entries ("=C:=C:\\") whose names start with "=".
    auto eq = kv.find(L'=', 1);
    if (eq != std::wstring_view::npos) {
      out.emplace_back(narrow(kv.data(), eq), narrow(kv.data() + eq + 1, kv.size() - eq - 1));
    }
    p += len + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace platform
