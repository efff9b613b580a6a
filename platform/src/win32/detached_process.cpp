#include "platform/detached_process.h"

#include <optional>

#include "common/windows_command_line.h"
#include "platform/env.h"
#include "platform/process.h"
#include "win32/win32_util.h"

namespace platform {
namespace {

using win32::Handle;

// The system's own folders come before PATH, and the current folder (for a
// service, whatever it was started in) is never searched.
std::optional<std::wstring> locate(std::string_view program) {
  std::wstring name = win32::wide(program);
  if (program.find_first_of("\\/:") != std::string_view::npos) return name;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::vector<std::wstring> dirs = win32::system_program_dirs();
  for (const std::string& d : split_search_path(get_env("PATH").value_or(""))) dirs.push_back(win32::wide(d));
  for (std::wstring dir : dirs) {
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    dir += name;
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return dir;
  }
  return std::nullopt;
}

common::Result<Handle> open_null_device() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::last_error();
  return h;
}

}  // namespace

common::Status start_detached(std::string_view program, const std::vector<std::string>& args) {
  std::optional<std::wstring> app = locate(program);
  if (!app) return common::make_error("program not found");
  auto line = common::windows_text::command_line(win32::narrow(*app), args);
  if (!line.ok()) return std::move(line).error();
  std::wstring cmd = win32::wide(*line);
  auto nul = open_null_device();
  if (!nul.ok()) return std::move(nul).error();

  // Only the null device is inherited, whatever other inheritable handles
  // concurrent requests of this process hold at this moment.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return win32::last_error();
  HANDLE inherit = nul->get();
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherit, sizeof inherit, nullptr,
                                 nullptr)) {
    common::Error e = win32::last_error();
    DeleteProcThreadAttributeList(list);
    return e;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherit;
  si.StartupInfo.hStdOutput = inherit;
  si.StartupInfo.hStdError = inherit;
  si.lpAttributeList = list;
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(app->c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
  common::Error failure = started ? common::Error{} : win32::last_error();
  DeleteProcThreadAttributeList(list);
  if (!started) return failure;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return common::ok_status();
}

}  // namespace platform
