#include "platform/process.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/windows_command_line.h"
#include "platform/env.h"
#include "win32_util.h"

namespace platform {

using win32::Handle;

std::vector<std::string> split_search_path(std::string_view text) { return common::windows_text::split_path_list(text); }

common::Result<std::string> join_search_path(std::span<const std::string> entries) {
  return common::windows_text::join_path_list(entries);
}

struct ChildProcess::Impl {
  Handle process;
  Handle job;  // kill-on-close: the child and everything it starts
  DWORD pid = 0;
  bool killed = false;

  ~Impl() {
    if (job.valid() && !killed) {
      // A child that ended by itself may leave processes behind on purpose;
      // closing the job must not end them.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    }
  }
};

ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

namespace {

common::Result<std::int32_t> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return win32::last_error();
  return static_cast<std::int32_t>(code);
}

}  // namespace

common::Result<std::optional<std::int32_t>> ChildProcess::try_wait() {
  DWORD r = WaitForSingleObject(impl_->process.get(), 0);
  if (r == WAIT_TIMEOUT) return std::optional<std::int32_t>();
  if (r != WAIT_OBJECT_0) return win32::last_error();
  auto code = exit_code_of(impl_->process.get());
  if (!code.ok()) return std::move(code).error();
  return std::optional<std::int32_t>(*code);
}

common::Result<std::int32_t> ChildProcess::wait() {
  if (WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) return win32::last_error();
  return exit_code_of(impl_->process.get());
}

void ChildProcess::kill_tree(std::uint32_t exit_code) {
  impl_->killed = true;
  if (!TerminateJobObject(impl_->job.get(), exit_code)) TerminateProcess(impl_->process.get(), exit_code);
}

std::uint32_t ChildProcess::pid() const { return impl_->pid; }

namespace {

bool has_separator(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

std::wstring module_dir() {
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
  return slash == std::wstring::npos ? std::wstring() : buf.substr(0, slash);
}

std::wstring system_folder(UINT (*get)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH];
  UINT n = get(buf, MAX_PATH);
  return (n == 0 || n >= MAX_PATH) ? std::wstring() : std::wstring(buf, n);
}

std::mutex g_system_dir_mutex;
std::wstring g_system_dir_override;

}  // namespace

std::vector<std::wstring> win32::system_program_dirs() {
  {
    std::lock_guard lock(g_system_dir_mutex);
    if (!g_system_dir_override.empty()) return {g_system_dir_override};
  }
  return {system_folder(GetSystemDirectoryW), system_folder(GetWindowsDirectoryW)};
}

namespace process_testing {
void set_system_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_system_dir_mutex);
  g_system_dir_override = dir.wstring();
}
}  // namespace process_testing

namespace {

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program search: the child's own PATH first when it was changed, then
// the caller's folder, the system folder, the Windows folder and the caller's
// PATH. The current folder is left out: a service must never run whatever
// happens to lie in its working folder.
std::optional<std::wstring> find_program(const ChildStart& start) {
  if (has_separator(start.program)) return win32::wide(start.program);
  std::wstring name = win32::wide(start.program);
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::vector<std::wstring> dirs;
  if (start.path_env) {
    for (const std::string& d : split_search_path(*start.path_env)) dirs.push_back(win32::wide(d));
  }
  dirs.push_back(module_dir());
  for (std::wstring& d : win32::system_program_dirs()) dirs.push_back(std::move(d));
  for (const std::string& d : split_search_path(get_env("PATH").value_or(""))) dirs.push_back(win32::wide(d));
  for (const std::wstring& dir : dirs) {
    if (dir.empty()) continue;
    std::wstring candidate = dir;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The caller's environment block with PATH replaced.
std::wstring environment_with_path(const std::string& path) {
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != 0; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      bool is_path = entry.size() > 5 && CompareStringOrdinal(entry.data(), 5, L"PATH=", 5, TRUE) == CSTR_EQUAL;
      if (is_path) continue;
      block.append(entry);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  block += L"PATH=" + win32::wide(path);
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Pipe {
  Handle read;
  Handle write;  // inheritable
};

common::Result<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return win32::last_error();
  Pipe p{Handle(r), Handle(w)};
  if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return win32::last_error();
  return p;
}

// The caller's standard input as an inheritable duplicate, or nothing when
// it has none.
Handle inheritable_stdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return Handle();
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(dup);
}

common::Result<Handle> make_kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return win32::last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    return win32::last_error();
  }
  return job;
}

// Only the handles named here reach the child, whatever other threads of
// this process make inheritable at the same moment.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritList() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  common::Status init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return win32::last_error();
    ready_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return win32::last_error();
    }
    return common::ok_status();
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buf_;
  bool ready_ = false;
};

}  // namespace

common::Result<SpawnedChild> spawn_with_pipes(const ChildStart& start) {
  auto line = common::windows_text::command_line(start.program, start.args);
  if (!line.ok()) return std::move(line).error();
  auto app = find_program(start);
  if (!app) return common::make_error("program not found");
  std::wstring cmd = win32::wide(*line);
  std::wstring env;
  if (start.path_env) env = environment_with_path(*start.path_env);

  auto out = make_pipe();
  if (!out.ok()) return std::move(out).error();
  auto err = make_pipe();
  if (!err.ok()) return std::move(err).error();
  Handle in = inheritable_stdin();
  auto job = make_kill_on_close_job();
  if (!job.ok()) return std::move(job).error();

  std::vector<HANDLE> inherit{out->write.get(), err->write.get()};
  if (in.valid()) inherit.push_back(in.get());
  InheritList attrs(std::move(inherit));
  if (auto st = attrs.init(); !st.ok()) return std::move(st).error();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.valid() ? in.get() : nullptr;
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = err->write.get();
  si.lpAttributeList = attrs.list();

  // Suspended until it is inside the job, so that nothing it starts escapes.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app->c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.empty() ? nullptr : env.data(),
                      nullptr, &si.StartupInfo, &pi)) {
    return win32::last_error();
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(job->get(), process.get())) {
    common::Error e = win32::last_error();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return e;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    common::Error e = win32::last_error();
    TerminateJobObject(job->get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return e;
  }

  SpawnedChild child;
  child.process.impl_ = std::make_unique<ChildProcess::Impl>();
  child.process.impl_->process = std::move(process);
  child.process.impl_->job = std::move(*job);
  child.process.impl_->pid = pi.dwProcessId;
  child.stdout_pipe = PipeReader(reinterpret_cast<std::intptr_t>(out->read.release()));
  child.stderr_pipe = PipeReader(reinterpret_cast<std::intptr_t>(err->read.release()));
  return child;
}

void exit_process(std::int32_t code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
