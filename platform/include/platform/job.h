// Jobs: a set of processes that end together, and the identity of a process.
//
// Win32: a job object (CreateJobObjectW) whose extended limits carry only
// kill-on-job-close, so closing its last handle ends every process in it and
// no process can break away. A process is created suspended (CreateProcessW),
// assigned (AssignProcessToJobObject) and only then resumed (ResumeThread).
// Membership is IsProcessInJob, the live count and the process ids come from
// QueryInformationJobObject, creation times from GetProcessTimes.
//
// POSIX stand-in: the job's processes form one process group, led by the
// first process started in it. A small keeper process, forked when the job is
// created and holding the read end of a pipe whose only write end is the job
// handle, kills the whole group when that handle is closed or the creating
// process dies (even by SIGKILL: the system closes the pipe then). A process
// is in the job while it is alive (not a zombie) and in the group. Creation
// times are the process's start time as a FILETIME value, so a reused pid
// never matches a recorded one. The creating process becomes a child
// subreaper, and ended processes of the job are reaped by pid whenever the
// job is counted or listed (never by waiting for any child, which would take
// exit codes that the command runner is waiting for).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

// 100-nanosecond intervals since 1601-01-01 UTC (a FILETIME read as one
// number: low double word plus high double word times 2^32).
using FileTimeValue = std::uint64_t;

// The native job handle as a number: the HANDLE on Windows, the job's record
// in the stand-in. 0 is no job.
using JobHandle = std::uintptr_t;

// Closes one handle to the job; closing the last one ends its processes.
void close_job(JobHandle job);

// The one owner of a job handle.
class Job {
 public:
  Job() = default;
  explicit Job(JobHandle handle) : handle_(handle) {}
  ~Job() { reset(); }
  Job(Job&& o) noexcept : handle_(o.release()) {}
  Job& operator=(Job&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = o.release();
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  JobHandle get() const { return handle_; }
  // Hands the handle over; this owner no longer closes it.
  JobHandle release() {
    JobHandle h = handle_;
    handle_ = 0;
    return h;
  }
  void reset() {
    if (handle_ != 0) close_job(handle_);
    handle_ = 0;
  }

 private:
  JobHandle handle_ = 0;
};

// An unnamed job with default security whose closing ends its processes.
common::Result<Job> create_kill_on_close_job();

struct JobProcessStart {
  // The program; its command line is the path between double quotes, with no
  // arguments. The stand-in first makes the file executable for its owner (a
  // downloaded file does not carry that bit).
  std::filesystem::path program;
  // The whole environment: "name=value" entries each ended by a 0 unit, and a
  // closing 0 unit (common/env_block.h builds it).
  std::u16string environment_block;
};

// Where a start stopped, so the caller can word its own failure.
enum class JobStartStep {
  Started,
  Create,  // the process could not be created
  Assign,         // it could not be put into the job; it has been ended
  Resume,         // it could not be let run; it is ended when the job closes
};

struct JobStartOutcome {
  JobStartStep step = JobStartStep::Started;
  std::uint32_t pid = 0;  // Started only
  common::Error error;    // the failed call's error, otherwise empty
  bool started() const { return step == JobStartStep::Started; }
};

// Creates the process suspended in the caller's current folder and on its
// desktop, without inherited handles, puts it into the job and resumes it.
// A process that cannot be assigned is terminated (and reaped) before its
// handles are closed, so it never runs outside the job.
JobStartOutcome start_process_in_job(JobHandle job, const JobProcessStart& start);

// Number of live processes in the job (basic accounting's active processes).
common::Result<std::uint32_t> job_active_process_count(JobHandle job);
// Ids of the job's live processes.
common::Result<std::vector<std::uint32_t>> job_process_ids(JobHandle job);
// Ends every process of the job with `exit_code` (the stand-in kills the
// group with SIGKILL and cannot carry the code); the job itself stays.
common::Status terminate_job_processes(JobHandle job, std::uint32_t exit_code);

// An owned handle to one process, opened for limited queries: it names that
// process and no later one that reuses its id.
class ProcessQueryHandle {
 public:
  ProcessQueryHandle() = default;
  ~ProcessQueryHandle();
  ProcessQueryHandle(ProcessQueryHandle&& o) noexcept;
  ProcessQueryHandle& operator=(ProcessQueryHandle&& o) noexcept;
  ProcessQueryHandle(const ProcessQueryHandle&) = delete;
  ProcessQueryHandle& operator=(const ProcessQueryHandle&) = delete;

  std::uint32_t pid() const { return pid_; }
  std::uintptr_t native() const { return native_; }

 private:
  friend common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid);
  std::uint32_t pid_ = 0;
  std::uintptr_t native_ = 0;  // Win32: HANDLE; stand-in: start time + 1
};

// OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, not inheritable. The
// stand-in opens only a live process (an exited, unreaped one is gone). A
// failure is the thread's last system error.
common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid);
// GetProcessTimes' creation time.
common::Result<FileTimeValue> process_creation_filetime(const ProcessQueryHandle& process);
// IsProcessInJob.
common::Result<bool> process_in_job(const ProcessQueryHandle& process, JobHandle job);

// This process's id.
std::uint32_t current_process_id();

// The installer's job: one process-wide slot, read with atomic loads and
// written with atomic exchanges. 0 while empty.
JobHandle installer_job();
// Stores `job` and answers the handle it replaces (the caller owns that one).
JobHandle exchange_installer_job(JobHandle job);

}  // namespace platform
