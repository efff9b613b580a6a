#include "platform/paths.h"

#include <windows.h>
#include <objbase.h>

#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is set and not empty, read in UTF-16 so that
// any folder name the system accepts comes through unchanged.
std::wstring env_value(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return {};
  buf.resize(got);
  return buf;
}

// "C:\Temp\" as the folder "C:\Temp"; a drive root keeps its separator.
fs::path without_trailing_separator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
  return p;
}

fs::path module_file_name() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return {};  // longer than any path the system accepts
    buf.resize(buf.size() * 2);
  }
}

// GetTempPath2W (newer systems) gives SYSTEM its own protected folder instead
// of the shared Windows\Temp; it is looked up at run time so that the program
// still starts where only GetTempPathW exists.
fs::path system_temp_path() {
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPathFn fn = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    fn = reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
  }
  if (fn == nullptr) fn = &GetTempPathW;
  wchar_t buf[MAX_PATH + 1];
  DWORD n = fn(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return {};
  return without_trailing_separator(fs::path(std::wstring(buf, n)));
}

// FOLDERID_LocalAppData, spelled out so that no GUID library is needed.
constexpr GUID kLocalAppDataId = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// The known folder through shell32, loaded only when the variable is missing.
fs::path known_local_app_data() {
  using KnownFolderFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell == nullptr) return {};
  fs::path result;
  auto fn = reinterpret_cast<KnownFolderFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
  PWSTR raw = nullptr;
  if (fn != nullptr && SUCCEEDED(fn(kLocalAppDataId, 0, nullptr, &raw)) && raw != nullptr) {
    result = fs::path(raw);
  }
  if (raw != nullptr) CoTaskMemFree(raw);
  FreeLibrary(shell);
  return result;
}

}  // namespace

fs::path executable_path() {
  static const fs::path path = module_file_name();
  return path;
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path machine_dir() { return executable_dir(); }

fs::path program_data_dir() {
  std::wstring v = env_value(L"ProgramData");
  return v.empty() ? fs::path(L"C:\\ProgramData") : fs::path(v);
}

fs::path local_app_data_dir() {
  std::wstring v = env_value(L"LOCALAPPDATA");
  if (!v.empty()) return fs::path(v);
  fs::path known = known_local_app_data();
  if (!known.empty()) return known;
  std::wstring profile = env_value(L"USERPROFILE");
  if (!profile.empty()) return fs::path(profile) / L"AppData" / L"Local";
  return {};
}

fs::path temp_dir() { return system_temp_path(); }

}  // namespace platform
