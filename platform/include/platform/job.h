// Jobs: a set of processes that end together, and the identity of a process.
//
// Failures of this family read as the system's message for the Win32 error
// followed by its HRESULT in parentheses, e.g. "%1 is not a valid Win32
// application. (0x800700C1)" (platform/hresult.h).
//
// Win32: a job object (CreateJobObjectW) whose extended limits carry only
// kill-on-job-close, so closing its last handle ends every process in it and
// no process can break away. A process is created suspended (CreateProcessW),
// assigned (AssignProcessToJobObject) and only then resumed (ResumeThread).
// Membership is IsProcessInJob, the live count and the process ids come from
// QueryInformationJobObject, creation times from GetProcessTimes.
//
// POSIX stand-in: the job's processes live in a control group of their own
// (cgroup v2, created below the creator's own group) and form one process
// group, led by the first process started in it. Groups its processes make
// inside the job's group are part of the job, as nested jobs are on Windows.
// A small keeper process, forked when the job is created and holding one end
// of a socket pair whose other end is the job handle, ends the job when that
// handle is gone or the creating process dies (even by SIGKILL: the system
// closes the socket then). Ending a job writes cgroup.kill, then signals
// through a process descriptor whatever the group still lists (cgroup.kill
// misses a process whose main thread has ended), waits briefly for
// cgroup.events to report the group empty, collects the processes that were
// the creator's children and removes the group's folders, whether or not the
// keeper still lives. A job with a control group never signals its process
// group by its id, which may by then belong to another process.
//
// The creator locks the group's folder (flock) and the keeper shares that
// lock, so a group whose lock nobody holds has lost both: the next job
// created beside it ends and removes it. The folder is made open to its
// owner alone (0700), so no other account can open it, and so lock it and
// keep an abandoned job alive, or reach anything inside it. Nothing else (no process id, which
// means nothing in another pid namespace) decides that, and a group whose
// lock cannot be tried is left alone.
//
// A process is in the job while any of its threads lives and it is in the
// control group or one inside it; counting reads the groups' cgroup.procs,
// so it costs what the job's processes cost. Processes are named by process
// descriptors (pidfd), so a handle never names a later process with the same
// id. Creation times are the process's start time as a FILETIME value,
// refined below the system's 10 ms step by the process's serial number (the
// inode of its descriptor, Linux 6.9), so a reused pid never matches a
// recorded one; a kernel without such numbers gives the start tick alone.
//
// Where no control group can be made (no unified hierarchy mounted, no
// cgroup.kill, no right to create a group, or a group no process may be
// moved into, as a delegation that stops halfway gives) the job is its
// process group alone, and the process logs once which form its jobs take
// and why. Its members are the processes of that group found from the
// creator's children down, so a process elsewhere that later takes the
// group's id is none of them, and they are signalled one by one through
// their descriptors; the keeper signals the group by its id only while its
// first process lives or no other process holds that id. A process that
// leaves the group (setsid, setpgid) leaves the job: it is no longer counted
// and survives the job's end, which a Windows job without breakaway does not
// allow.
//
// The creating process becomes a child subreaper, so orphans of the job stay
// its children. Whenever the job is counted or listed, every ended child
// that nobody waits for is collected (read from the creator's own list of
// children, not from every process of the machine); children the process
// family's runners wait for by pid are never taken. A started program
// inherits no descriptor above the standard three, but one: a script started
// from a held file (JobProcessStart::held_program) is read by its
// interpreter through /dev/fd/N, so that descriptor, naming the script
// itself, stays open in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

class HeldFile;  // platform/protected_dir.h

struct JobProcessStart {
  // The program; its command line is the path between double quotes, with no
  // arguments. The stand-in first makes the file executable for its owner (a
  // downloaded file does not carry that bit).
  std::filesystem::path program;
  // The whole environment: "name=value" entries each ended by a 0 unit, and a
  // closing 0 unit (common/env_block.h builds it).
  std::u16string environment_block;
  // When set, `program` as the caller holds it open until the start has
  // returned: the process runs the bytes read through it, whatever has
  // become of the path meanwhile. Win32: the path is started, which the held
  // file keeps anyone from writing, renaming or replacing. The stand-in
  // starts the process from the descriptor itself (fexecve), made
  // executable through it, so no rename or replacement of the path reaches
  // it.
  const HeldFile* held_program = nullptr;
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
// desktop, without inherited handles (the stand-in hands on descriptors 0 to
// 2 only), puts it into the job and resumes it.
// A process that cannot be assigned is terminated (and reaped) before its
// handles are closed, so it never runs outside the job.
JobStartOutcome start_process_in_job(JobHandle job, const JobProcessStart& start);

// Number of live processes in the job (basic accounting's active processes).
common::Result<std::uint32_t> job_active_process_count(JobHandle job);
// Ids of the job's live processes.
common::Result<std::vector<std::uint32_t>> job_process_ids(JobHandle job);
// Ends every process of the job with `exit_code` (the stand-in kills it with
// SIGKILL and cannot carry the code, and collects those it started); the job
// itself stays.
common::Status terminate_job_processes(JobHandle job, std::uint32_t exit_code);

// An owned handle to one process, opened for limited queries: it names that
// process and no later one that reuses its id.
class ProcessQueryHandle {
 public:
  ProcessQueryHandle() = default;
  ~ProcessQueryHandle();
  ProcessQueryHandle(ProcessQueryHandle&& o) noexcept
      : pid_(std::exchange(o.pid_, 0)), native_(std::exchange(o.native_, 0)) {}
  ProcessQueryHandle& operator=(ProcessQueryHandle&& o) noexcept {
    if (this != &o) {
      ProcessQueryHandle released(std::move(*this));
      pid_ = std::exchange(o.pid_, 0);
      native_ = std::exchange(o.native_, 0);
    }
    return *this;
  }
  ProcessQueryHandle(const ProcessQueryHandle&) = delete;
  ProcessQueryHandle& operator=(const ProcessQueryHandle&) = delete;

  std::uint32_t pid() const { return pid_; }
  std::uintptr_t native() const { return native_; }

 private:
  friend common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid);
  std::uint32_t pid_ = 0;
  std::uintptr_t native_ = 0;  // Win32: HANDLE; stand-in: its record (descriptor, creation time)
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

// Test-only controls of the POSIX stand-in; on Windows they do nothing and
// answer false or 0.
namespace job_testing {
// Whether jobs created from now on may use a control group (default true).
void set_cgroup_allowed(bool allowed);
// Whether the job holds its processes in a control group.
bool uses_cgroup(JobHandle job);
// The keeper process's id, 0 when there is none.
std::uint32_t keeper_pid(JobHandle job);
// The folder of the job's control group, empty when it has none.
std::string control_group(JobHandle job);
}  // namespace job_testing

// The installer's job: one process-wide slot, read with atomic loads and
// written with atomic exchanges. 0 while empty.
JobHandle installer_job();
// Stores `job` and answers the handle it replaces (the caller owns that one).
JobHandle exchange_installer_job(JobHandle job);

}  // namespace platform
