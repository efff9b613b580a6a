// Windows only. A bare name such as "sc" is found in the caller's own folder
// before the system folder, and in the system folder before PATH, so a fake
// put first on PATH never answers for a program that Windows ships. A copy of
// this relay sits beside the test programs under each such name: it runs the
// fake of that name installed in KX_FAKE_DIR (see fake_programs.h) when the
// running test installed one, and the system's own program otherwise, with
// the same command line and standard handles, and ends with its exit code.
#include <cstdio>
#include <string>

#include "test_platform.h"

namespace {

std::wstring own_file_name() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::wstring();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  auto slash = buf.find_last_of(L"\\/");
  return slash == std::wstring::npos ? buf : buf.substr(slash + 1);
}

std::wstring env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring target_for(const std::wstring& name) {
  std::wstring fakes = env(L"KX_FAKE_DIR");
  if (!fakes.empty()) {
    std::wstring fake = fakes + L"\\bin\\" + name;
    if (is_file(fake)) return fake;
  }
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return std::wstring(system, n) + L"\\" + name;
}

}  // namespace

int main() {
  std::wstring target = target_for(own_file_name());
  if (target.empty()) return 9009;
  std::wstring line = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(target.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "relay: could not start the program (error %lu)\n", GetLastError());
    return 9009;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  ExitProcess(code);
}
