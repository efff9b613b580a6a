#include "platform/job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/hresult.h"
#include "posix/fd.h"
#include "posix/job_cgroup.h"
#include "posix/own_children.h"
#include "posix/proc_stat.h"

namespace platform {

using posix::Fd;

namespace {

std::atomic<bool> g_cgroup_allowed{true};

// waitid's id type for a process descriptor (P_PIDFD, Linux 5.4), which the C
// library's headers may not name yet.
constexpr int kWaitForDescriptor = 3;

// The stand-in's job: the keeper's end of a socket pair is the handle.
struct JobRecord {
  Fd keeper_channel;  // close-on-exec, so no started program holds the job open
  pid_t keeper = -1;
  std::optional<posix::JobCgroup> cgroup;
  std::mutex mutex;
  pid_t pgid = 0;  // the group's leader, 0 until the first start
  // Descriptors of the processes started in it, this process's children, to
  // collect them once the job has killed them.
  std::vector<Fd> started;
};

JobRecord* record(JobHandle job) { return reinterpret_cast<JobRecord*>(job); }

// The Win32 code a job or process call fails with in the same situation.
std::optional<std::uint32_t> win32_code_of(int err) {
  switch (err) {
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM: return 5;  // ERROR_ACCESS_DENIED
    case EBADF: return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
    case EAGAIN: return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL:
    case ESRCH: return 87;    // ERROR_INVALID_PARAMETER (OpenProcess of a gone id)
    case EPIPE: return 109;   // ERROR_BROKEN_PIPE
    case ENOEXEC: return 193; // ERROR_BAD_EXE_FORMAT
    default: return std::nullopt;
  }
}

// The job family's failures read as on Windows: the message, then the
// HRESULT. An errno without a Win32 counterpart keeps Linux's message and
// carries E_FAIL.
common::Error errno_error(int err) {
  if (auto code = win32_code_of(err)) return win32_error(*code);
  return common::make_error(std::system_category().message(err) + " (" + hresult_hex(kHrFail) + ")");
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void close_all_but(int a, int b) {
  int lo = std::min(a, b);
  int hi = std::max(a, b);
  if (lo < 0) lo = hi;
  if (lo > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(lo - 1), 0U);
  if (hi > lo + 1) ::syscall(SYS_close_range, static_cast<unsigned>(lo + 1), static_cast<unsigned>(hi - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(hi + 1), ~0U, 0U);
}

// Only async-signal-safe calls from here on: the caller may have threads.
[[noreturn]] void keeper_main(int read_fd, int kill_fd, const char* cgroup_dir) {
  // Out of the caller's process group and deaf to the terminal's signals, so
  // a Ctrl+C that ends the caller is what ends the job, not the keeper.
  ::setpgid(0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  close_all_but(read_fd, kill_fd);
  std::int32_t pgid = 0;
  for (;;) {
    std::int32_t v = 0;
    ssize_t n = ::read(read_fd, &v, sizeof v);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof v)) break;  // the last handle is gone
    pgid = v;
  }
  // A control group holds the job whole; its process group's id may by now
  // belong to a stranger, so only the group alone is killed by its id.
  if (kill_fd < 0 && pgid > 0) ::kill(-pgid, SIGKILL);
  if (kill_fd >= 0) {
    (void)!::write(kill_fd, "1", 1);
    // The group's folder goes once its processes are gone; bounded, since
    // they may be zombies of a creator that outlives the handle.
    for (int i = 0; i < 1000 && ::rmdir(cgroup_dir) != 0 && errno == EBUSY; ++i) {
      struct timespec pause {0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::_exit(0);
}

void become_subreaper() {
  static std::once_flag once;
  // Orphans of the job then stay our children, so they can be reaped by pid.
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

// Never raises SIGPIPE: a keeper that is gone is a failed write (EPIPE).
bool send_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> decode_environment_block(const std::u16string& block) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find(u'\0', start);
    if (end == std::u16string::npos) end = block.size();
    if (end == start) break;  // the closing 0 unit
    entries.push_back(common::utf16_to_utf8(std::u16string_view(block).substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

// The live members: every process of the job's control group, or of its
// process group when it has none. Before counting, ended children nobody
// waits for are collected (the job's own, and orphans that left it).
std::vector<std::uint32_t> live_members(const JobRecord& r) {
  posix::reap_unclaimed_children();
  std::vector<std::uint32_t> live;
  if (r.cgroup) {
    for (pid_t pid : posix::cgroup_members(*r.cgroup)) {
      auto st = posix::read_proc_stat(pid);
      if (st && st->alive()) live.push_back(static_cast<std::uint32_t>(pid));
    }
    return live;
  }
  if (r.pgid <= 0) return live;
  posix::for_each_proc_stat([&](const posix::ProcStat& st) {
    if (st.pgrp == r.pgid && st.alive()) live.push_back(static_cast<std::uint32_t>(st.pid));
  });
  return live;
}

// How long a killed process is given to end before it is left to the next
// count's sweep.
constexpr auto kCollectWait = std::chrono::seconds(1);

// After a kill: every process started in the job that has ended is
// collected, so it does not stay a zombie; their descriptors name them and
// no later process with the same id. One slow to end is kept for the next
// time.
void collect_started(JobRecord& r) {
  const auto until = std::chrono::steady_clock::now() + kCollectWait;
  std::erase_if(r.started, [until](const Fd& process) {
    if (!posix::wait_process_end(process.get(), until)) return false;
    siginfo_t info{};
    (void)::waitid(static_cast<idtype_t>(kWaitForDescriptor), static_cast<id_t>(process.get()), &info,
                   WEXITED | WNOHANG);
    return true;
  });
}

// Ends the job's processes: its control group where it has one, else its
// process group.
int kill_members(const JobRecord& r) {
  if (r.cgroup) return write_all(r.cgroup->kill.get(), "1", 1) ? 0 : errno;
  if (r.pgid > 0 && ::kill(-r.pgid, SIGKILL) != 0 && errno != ESRCH) return errno;
  return 0;
}

}  // namespace

void close_job(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return;
  // A control group ends here and now, whatever became of the keeper; the
  // keeper ends a process group, and removes the control group.
  if (r->cgroup) (void)kill_members(*r);
  r->keeper_channel.reset();
  if (r->keeper > 0) {
    reap(r->keeper);
    posix::release_child(r->keeper);
  }
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    collect_started(*r);
  }
  // A keeper that was killed left the control group behind.
  if (r->cgroup) ::rmdir(r->cgroup->dir.c_str());
  delete r;
}

common::Result<Job> create_kill_on_close_job() {
  become_subreaper();
  if (g_cgroup_allowed.load()) posix::remove_abandoned_job_cgroups();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno_error(errno);
  Fd keeper_end(fds[0]);
  Fd our_end(fds[1]);
  auto r = std::make_unique<JobRecord>();
  if (g_cgroup_allowed.load()) r->cgroup = posix::create_job_cgroup();
  const int kill_fd = r->cgroup ? r->cgroup->kill.get() : -1;
  const char* cgroup_dir = r->cgroup ? r->cgroup->dir.c_str() : "";
  pid_t keeper;
  {
    posix::ForkGuard guard;
    keeper = ::fork();
    if (keeper == 0) keeper_main(keeper_end.get(), kill_fd, cgroup_dir);
    if (keeper > 0) posix::claim_child(keeper);
  }
  if (keeper < 0) {
    int e = errno;
    if (r->cgroup) ::rmdir(r->cgroup->dir.c_str());
    return errno_error(e);
  }
  r->keeper_channel = std::move(our_end);
  r->keeper = keeper;
  return Job(reinterpret_cast<JobHandle>(r.release()));
}

JobStartOutcome start_process_in_job(JobHandle job, const JobProcessStart& start) {
  JobStartOutcome out;
  auto fail = [&](JobStartStep step, int err) {
    out.step = step;
    out.error = errno_error(err);
    return out;
  };
  JobRecord* r = record(job);
  if (r == nullptr) return fail(JobStartStep::Create, EBADF);
  const std::string path = start.program.string();

  // A download does not carry the execute bit; the owner gets it.
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return fail(JobStartStep::Create, errno);
  if ((sb.st_mode & S_IXUSR) == 0 && ::chmod(path.c_str(), (sb.st_mode & 07777) | S_IXUSR) != 0) {
    return fail(JobStartStep::Create, errno);
  }
  if (::access(path.c_str(), X_OK) != 0) return fail(JobStartStep::Create, errno);

  std::vector<std::string> env = decode_environment_block(start.environment_block);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  int resume[2];
  int exec_err[2];
  if (::pipe2(resume, O_CLOEXEC) != 0) return fail(JobStartStep::Create, errno);
  Fd resume_r(resume[0]);
  Fd resume_w(resume[1]);
  if (::pipe2(exec_err, O_CLOEXEC) != 0) return fail(JobStartStep::Create, errno);
  Fd err_r(exec_err[0]);
  Fd err_w(exec_err[1]);

  std::lock_guard<std::mutex> lock(r->mutex);
  const pid_t group = r->pgid;  // 0: the new process leads the job's group
  pid_t pid;
  {
    posix::ForkGuard guard;
    pid = ::fork();
    if (pid == 0) {
      // Suspended: wait for the resume byte; a closed pipe means the starter
      // gave up (or died), and the program never runs.
      ::setpgid(0, group);
      ::close(resume[1]);
      ::close(exec_err[0]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
      // No handle is inherited: whatever this process was given or opened
      // without the flag stays behind. The two pipes are close-on-exec too.
      posix::close_on_exec_from(3);
      char go = 0;
      ssize_t n;
      do {
        n = ::read(resume[0], &go, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) ::_exit(127);
      ::execve(argv[0], argv, envp.data());
      int e = errno;
      (void)!::write(exec_err[1], &e, sizeof e);
      ::_exit(127);
    }
    if (pid > 0) posix::claim_child(pid);
  }
  if (pid < 0) return fail(JobStartStep::Create, errno);
  Fd process(posix::open_process_fd(pid));
  // Until its program runs, the child is collected here and nowhere else.
  struct Unclaim {
    pid_t pid;
    ~Unclaim() { posix::release_child(pid); }
  } unclaim{pid};
  resume_r.reset();
  err_w.reset();

  auto end_child = [&] {
    ::kill(pid, SIGKILL);
    reap(pid);
  };
  // Assign: into the control group, into the process group (the child does
  // the same; whichever runs first wins, the other call changes nothing),
  // and the keeper learns the group. Told on every start, so a keeper that
  // is gone is noticed before a process runs that nothing would end.
  if (r->cgroup) {
    if (int e = posix::move_into_cgroup(*r->cgroup, pid); e != 0) {
      end_child();
      return fail(JobStartStep::Assign, e);
    }
  }
  const pid_t pgid = group == 0 ? pid : group;
  if (::setpgid(pid, pgid) != 0 && errno != EACCES) {
    int e = errno;
    end_child();
    return fail(JobStartStep::Assign, e);
  }
  std::int32_t v = pgid;
  if (!send_all(r->keeper_channel.get(), &v, sizeof v)) {
    int e = errno;
    end_child();
    return fail(JobStartStep::Assign, e);
  }
  r->pgid = pgid;
  // Resume.
  char go = 1;
  if (!write_all(resume_w.get(), &go, 1)) {
    int e = errno;
    return fail(JobStartStep::Resume, e);
  }
  resume_w.reset();
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(err_r.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    reap(pid);
    if (group == 0) {
      // The group died with its would-be leader; the keeper forgets it.
      std::int32_t none = 0;
      (void)send_all(r->keeper_channel.get(), &none, sizeof none);
      r->pgid = 0;
    }
    return fail(JobStartStep::Create, exec_errno);
  }
  if (process.get() >= 0) r->started.push_back(std::move(process));
  out.pid = static_cast<std::uint32_t>(pid);
  return out;
}

common::Result<std::uint32_t> job_active_process_count(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return errno_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  return static_cast<std::uint32_t>(live_members(*r).size());
}

common::Result<std::vector<std::uint32_t>> job_process_ids(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return errno_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  return live_members(*r);
}

common::Status terminate_job_processes(JobHandle job, std::uint32_t /*exit_code*/) {
  JobRecord* r = record(job);
  if (r == nullptr) return errno_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (int e = kill_members(*r); e != 0) return errno_error(e);
  collect_started(*r);
  return common::ok_status();
}

namespace job_testing {

void set_cgroup_allowed(bool allowed) { g_cgroup_allowed.store(allowed); }

bool uses_cgroup(JobHandle job) {
  JobRecord* r = record(job);
  return r != nullptr && r->cgroup.has_value();
}

std::uint32_t keeper_pid(JobHandle job) {
  JobRecord* r = record(job);
  return r == nullptr || r->keeper <= 0 ? 0 : static_cast<std::uint32_t>(r->keeper);
}

std::string control_group(JobHandle job) {
  JobRecord* r = record(job);
  return r != nullptr && r->cgroup ? r->cgroup->dir : std::string();
}

}  // namespace job_testing

// ---- process identity ----

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

// What a query handle holds in the stand-in: a descriptor of the process, so
// a later process with its id is never taken for it, and its creation time,
// read while it lived.
struct OpenedProcess {
  Fd process;
  FileTimeValue created = 0;
};

const OpenedProcess* opened(const ProcessQueryHandle& handle) {
  return reinterpret_cast<const OpenedProcess*>(handle.native());
}

}  // namespace

ProcessQueryHandle::~ProcessQueryHandle() { delete reinterpret_cast<OpenedProcess*>(native_); }
ProcessQueryHandle::ProcessQueryHandle(ProcessQueryHandle&& o) noexcept : pid_(o.pid_), native_(o.native_) {
  o.pid_ = 0;
  o.native_ = 0;
}
ProcessQueryHandle& ProcessQueryHandle::operator=(ProcessQueryHandle&& o) noexcept {
  if (this != &o) {
    delete reinterpret_cast<OpenedProcess*>(native_);
    pid_ = o.pid_;
    native_ = o.native_;
    o.pid_ = 0;
    o.native_ = 0;
  }
  return *this;
}

common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffU) return errno_error(EINVAL);
  Fd process(posix::open_process_fd(static_cast<pid_t>(pid)));
  if (process.get() < 0) return errno_error(errno);
  auto st = posix::read_proc_stat(static_cast<pid_t>(pid));
  // What was read is the described process's only while it has not ended.
  if (!st || !st->alive() || posix::process_ended(process.get())) return errno_error(ESRCH);
  auto record = std::make_unique<OpenedProcess>();
  record->created = posix::creation_filetime(st->start_ticks, posix::process_serial(process.get()));
  record->process = std::move(process);
  ProcessQueryHandle h;
  h.pid_ = pid;
  h.native_ = reinterpret_cast<std::uintptr_t>(record.release());
  return h;
}

common::Result<FileTimeValue> process_creation_filetime(const ProcessQueryHandle& process) {
  if (process.native() == 0) return errno_error(EBADF);
  return opened(process)->created;
}

common::Result<bool> process_in_job(const ProcessQueryHandle& process, JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr || process.native() == 0) return errno_error(EBADF);
  pid_t pgid;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    pgid = r->pgid;
  }
  const pid_t pid = static_cast<pid_t>(process.pid());
  bool member = false;
  if (r->cgroup) {
    member = posix::in_cgroup(*r->cgroup, pid);
  } else {
    auto st = posix::read_proc_stat(pid);
    member = st && st->alive() && pgid > 0 && st->pgrp == pgid;
  }
  // The id named the handle's process while that had not ended: a later
  // process with the same id is not it.
  return member && !posix::process_ended(opened(process)->process.get());
}

}  // namespace platform
