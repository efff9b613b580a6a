#include "platform/job.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "win32/win32_util.h"

namespace platform {

using win32::Handle;

namespace {

HANDLE as_handle(JobHandle job) { return reinterpret_cast<HANDLE>(job); }

// The thread's last error as this family words it: message and HRESULT.
common::Error last_error() { return win32_error(static_cast<std::uint32_t>(GetLastError())); }

}  // namespace

void close_job(JobHandle job) {
  if (job != 0) CloseHandle(as_handle(job));
}

common::Result<Job> create_kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    return last_error();  // the handle closes on the way out
  }
  return Job(reinterpret_cast<JobHandle>(job.release()));
}

JobStartOutcome start_process_in_job(JobHandle job, const JobProcessStart& start) {
  // A held program needs nothing more here: while its handle, shared for
  // reading only, is open, the path names the bytes read through it.
  JobStartOutcome out;
  auto fail = [&](JobStartStep step, common::Error error) {
    out.step = step;
    out.error = std::move(error);
    return out;
  };
  std::wstring command_line = L"\"" + start.program.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::u16string env = start.environment_block;
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi)) {
    return fail(JobStartStep::Create, last_error());
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(as_handle(job), process.get())) {
    common::Error e = last_error();
    // Outside the job nothing would ever end it.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return fail(JobStartStep::Assign, std::move(e));
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    return fail(JobStartStep::Resume, last_error());
  }
  out.pid = pi.dwProcessId;
  return out;
}

common::Result<std::uint32_t> job_active_process_count(JobHandle job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(as_handle(job), JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return last_error();
  }
  return static_cast<std::uint32_t>(info.ActiveProcesses);
}

common::Result<std::vector<std::uint32_t>> job_process_ids(JobHandle job) {
  // The list's size is not known in advance: grow until it fits.
  for (DWORD room = 64;; room *= 4) {
    std::vector<std::uint8_t> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    if (QueryInformationJobObject(as_handle(job), JobObjectBasicProcessIdList, list,
                                  static_cast<DWORD>(buf.size()), nullptr)) {
      if (list->NumberOfAssignedProcesses > list->NumberOfProcessIdsInList && room < (1u << 20)) continue;
      std::vector<std::uint32_t> ids;
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        ids.push_back(static_cast<std::uint32_t>(list->ProcessIdList[i]));
      }
      return ids;
    }
    if (GetLastError() != ERROR_MORE_DATA || room >= (1u << 20)) return last_error();
  }
}

common::Status terminate_job_processes(JobHandle job, std::uint32_t exit_code) {
  if (!TerminateJobObject(as_handle(job), exit_code)) return last_error();
  return common::ok_status();
}

namespace job_testing {
void set_cgroup_allowed(bool) {}
bool uses_cgroup(JobHandle) { return false; }
std::uint32_t keeper_pid(JobHandle) { return 0; }
std::string control_group(JobHandle) { return {}; }
}  // namespace job_testing

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

ProcessQueryHandle::~ProcessQueryHandle() {
  if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return last_error();
  ProcessQueryHandle out;
  out.pid_ = pid;
  out.native_ = reinterpret_cast<std::uintptr_t>(h);
  return out;
}

common::Result<FileTimeValue> process_creation_filetime(const ProcessQueryHandle& process) {
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(reinterpret_cast<HANDLE>(process.native()), &creation, &exit, &kernel, &user)) {
    return last_error();
  }
  return static_cast<FileTimeValue>(creation.dwLowDateTime) |
         (static_cast<FileTimeValue>(creation.dwHighDateTime) << 32);
}

common::Result<bool> process_in_job(const ProcessQueryHandle& process, JobHandle job) {
  const HANDLE handle = reinterpret_cast<HANDLE>(process.native());
  BOOL in_job = FALSE;
  if (IsProcessInJob(handle, as_handle(job), &in_job)) return in_job != FALSE;
  if (GetLastError() != ERROR_ACCESS_DENIED) return last_error();
  // Some systems ask more than the limited query right of IsProcessInJob.
  // The job's own member list answers the same question: the process id
  // cannot be reused while this handle keeps the process object.
  const DWORD pid = GetProcessId(handle);
  if (pid == 0) return last_error();
  auto members = job_process_ids(job);
  if (!members) return std::move(members).error();
  for (std::uint32_t member : *members) {
    if (member == pid) return true;
  }
  return false;
}

}  // namespace platform
