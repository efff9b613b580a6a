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

#include "common/log.h"
#include "common/text.h"
#include "platform/protected_dir.h"
#include "posix/cgroup_tree.h"
#include "posix/fd.h"
#include "posix/held_exec.h"
#include "posix/job_cgroup.h"
#include "posix/job_error.h"
#include "posix/job_keeper.h"
#include "posix/job_pgroup.h"
#include "posix/own_children.h"
#include "posix/proc_stat.h"
#include "posix/process_identity.h"

namespace platform {

using posix::Fd;

namespace {

std::atomic<bool> g_cgroup_allowed{true};

// waitid's id type for a process descriptor (P_PIDFD, Linux 5.4), which the C
// library's headers may not name yet.
constexpr int kWaitForDescriptor = 3;

// How long ending a job may wait for its processes to be gone: they normally
// are within milliseconds; one that is not is left to the keeper and to
// later counts.
constexpr auto kEndWait = std::chrono::milliseconds(1500);

// The stand-in's job: the keeper's end of a socket pair is the handle.
struct JobRecord {
  Fd keeper_channel;  // close-on-exec, so no started program holds the job open
  pid_t keeper = -1;
  std::optional<posix::JobCgroup> cgroup;
  std::mutex mutex;
  pid_t pgid = 0;  // the group's leader, 0 until the first start
  Fd leader;       // without a control group: the group's first process
  // The processes started in it, this process's children, to collect them
  // once they have ended.
  std::vector<posix::PgroupMember> started;
};

JobRecord* record(JobHandle job) { return reinterpret_cast<JobRecord*>(job); }

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Which form of job this process makes, said once per form: what an
// operator needs to know of what the job can promise here.
void note_job_form(bool cgroup, const std::string& detail) {
  static std::mutex mutex;
  static bool told[2] = {false, false};
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (told[cgroup ? 1 : 0]) return;
    told[cgroup ? 1 : 0] = true;
  }
  if (cgroup) {
    common::log::info("platform::job", "jobs hold their processes in control groups", {{"below", detail}});
  } else {
    common::log::warn("platform::job",
                      "jobs hold their processes in process groups only: a process that leaves its group "
                      "leaves the job",
                      {{"reason", detail}});
  }
}

void become_subreaper() {
  static std::once_flag once;
  // Orphans of the job then stay our children, so they can be reaped by pid.
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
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

// A download does not carry the execute bit; the owner gets it. A held
// program is changed and checked through its descriptor, never its path.
// 0 or the errno value.
int make_executable(const std::string& path, int image) {
  struct stat sb {};
  if ((image >= 0 ? ::fstat(image, &sb) : ::stat(path.c_str(), &sb)) != 0) return errno;
  if ((sb.st_mode & S_IXUSR) == 0) {
    const mode_t mode = (sb.st_mode & 07777) | S_IXUSR;
    if ((image >= 0 ? ::fchmod(image, mode) : ::chmod(path.c_str(), mode)) != 0) return errno;
  }
  // A held program's exec reports what this would.
  if (image < 0 && ::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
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

int descriptor_of(const Fd& process) { return process.get(); }
int descriptor_of(const posix::PgroupMember& process) { return process.process.get(); }

// Waits (until `until`) for each process to end and collects those that
// are this process's children (waitid answers ECHILD for the others). One
// still running at `until` is left to later counts.
template <typename Process>
void collect_ended(std::vector<Process>& processes, std::chrono::steady_clock::time_point until) {
  std::erase_if(processes, [until](const Process& process) {
    const int descriptor = descriptor_of(process);
    if (!posix::wait_process_end(descriptor, until)) return false;
    siginfo_t info{};
    (void)::waitid(static_cast<idtype_t>(kWaitForDescriptor), static_cast<id_t>(descriptor), &info,
                   WEXITED | WNOHANG);
    return true;
  });
}

// The ids of the processes started in the job: where a walk of its process
// group starts, beside the orphans this process adopted.
std::vector<pid_t> started_ids(const JobRecord& r) {
  std::vector<pid_t> ids;
  for (const posix::PgroupMember& m : r.started) ids.push_back(m.pid);
  return ids;
}

// The live members: every process of the job's control group and the groups
// inside it, or of its process group when it has none. Before counting,
// ended children nobody waits for are collected (the job's own, and orphans
// that left it).
std::vector<std::uint32_t> live_members(JobRecord& r) {
  posix::reap_unclaimed_children();
  collect_ended(r.started, {});
  std::vector<std::uint32_t> live;
  if (r.cgroup) {
    for (pid_t pid : posix::cgroup_members(*r.cgroup)) live.push_back(static_cast<std::uint32_t>(pid));
    return live;
  }
  for (const posix::PgroupMember& m : posix::pgroup_members(r.pgid, r.leader.get(), started_ids(r))) {
    live.push_back(static_cast<std::uint32_t>(m.pid));
  }
  return live;
}

// Descriptors of the job's processes now, opened before they are killed so
// those that were this process's children can be collected afterwards.
std::vector<Fd> member_descriptors(const JobRecord& r) {
  std::vector<Fd> members;
  if (r.cgroup) {
    for (pid_t pid : posix::cgroup_members(*r.cgroup)) {
      if (Fd process(posix::open_process_fd(pid)); process.get() >= 0) members.push_back(std::move(process));
    }
    return members;
  }
  for (posix::PgroupMember& m : posix::pgroup_members(r.pgid, r.leader.get(), started_ids(r))) members.push_back(std::move(m.process));
  return members;
}

// Ends every process of the job, waits briefly for them to be gone and
// collects those that were this process's children: its control group and
// the groups inside it, or the members of its process group (signalled one
// by one through their descriptors, so an id passed to another process is
// never signalled). 0 or the errno value of a failed kill.
int end_members(JobRecord& r) {
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  std::vector<Fd> members = member_descriptors(r);
  int err = 0;
  if (r.cgroup) {
    if (!posix::end_group(r.cgroup->folder.get(), posix::monotonic_ms() + kEndWait.count())) err = EBUSY;
  } else {
    // While a member found just now lives, the group's id is the job's: the
    // whole group at once, so no process forked meanwhile slips through.
    if (!members.empty()) ::kill(-r.pgid, SIGKILL);
    // Members it starts while being ended are found in the next round.
    while (!members.empty() && std::chrono::steady_clock::now() < until) {
      for (const Fd& m : members) ::syscall(SYS_pidfd_send_signal, m.get(), SIGKILL, nullptr, 0U);
      collect_ended(members, until);
      for (Fd& m : member_descriptors(r)) members.push_back(std::move(m));
    }
    if (!members.empty()) err = EBUSY;
  }
  collect_ended(members, until);
  collect_ended(r.started, until);
  // Orphans the kill made this process's children, and zombies of any
  // member collected above.
  posix::reap_unclaimed_children();
  return err;
}

// A delegation that lets a group be made but no process be moved into it
// (cgroup.procs not writable where the moving takes it): the job, still
// empty, goes on as its process group. false when it cannot.
bool fall_back_to_process_group(JobRecord& r, int err) {
  if (!posix::cgroup_members(*r.cgroup).empty()) return false;
  if (!posix::tell_keeper(r.keeper_channel.get(), posix::kKeeperDropCgroup, -1)) return false;
  note_job_form(false, "a process cannot be moved into the job's control group: " + std::system_category().message(err));
  (void)posix::remove_group(r.cgroup->folder.get(), r.cgroup->dir.c_str());
  r.cgroup.reset();
  return true;
}

// The child of start_process_in_job, between its fork and its program:
// suspended until the resume byte; a closed pipe means the starter gave up
// (or died), and the program never runs. An exec that fails sends its errno
// back.
[[noreturn]] void run_suspended_child(const int resume[2], const int exec_err[2], pid_t group, int image, char** argv,
                                      char** envp) {
  ::setpgid(0, group);
  ::close(resume[1]);
  ::close(exec_err[0]);
  // No handle is inherited: whatever this process was given or opened
  // without the flag stays behind. The two pipes are close-on-exec too.
  posix::prepare_child_for_exec();
  char go = 0;
  ssize_t n;
  do {
    n = ::read(resume[0], &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);
  if (image >= 0) {
    posix::exec_held_image(image, argv, envp);
  } else {
    ::execve(argv[0], argv, envp);
  }
  int e = errno;
  (void)!::write(exec_err[1], &e, sizeof e);
  ::_exit(127);
}

// Puts the suspended child `pid` in the job: into the control group, into the
// process group (the child does the same; whichever runs first wins, the
// other call changes nothing), and the keeper learns the group. Told on
// every start, so a keeper that is gone is noticed before a process runs
// that nothing would end. `group` is the job's group when the child was
// forked (0: none yet). Answers 0 or the errno of the step that failed; the
// caller ends the child on a failure.
int assign_to_job(JobRecord& r, pid_t pid, pid_t group, const Fd& process) {
  if (r.cgroup) {
    if (int e = posix::move_into_cgroup(*r.cgroup, pid); e != 0 && !fall_back_to_process_group(r, e)) return e;
  }
  pid_t pgid = group == 0 ? pid : group;
  if (::setpgid(pid, pgid) != 0 && errno != EACCES) {
    int e = errno;
    // The job's group has ended with every process in it (a control group
    // holds the job whole; without one the group had no member left): the
    // new process leads a new one, as Windows lets a job start a process
    // whenever it has none.
    const bool group_gone = e == EPERM && group != 0 &&
                            (r.cgroup || posix::pgroup_members(group, r.leader.get(), started_ids(r)).empty());
    if (!group_gone || ::setpgid(pid, pid) != 0) return group_gone ? errno : e;
    pgid = pid;
  }
  // A new group's first process is what tells its id from a later owner's.
  const bool new_group = pgid == pid && !r.cgroup;
  if (!posix::tell_keeper(r.keeper_channel.get(), pgid, new_group ? process.get() : -1)) return errno;
  r.pgid = pgid;
  if (new_group && process.get() >= 0) r.leader = Fd(::fcntl(process.get(), F_DUPFD_CLOEXEC, 0));
  return 0;
}

// The errno the child's failed exec sent back; nothing once its program runs
// (the pipe closed on exec).
std::optional<int> wait_for_exec(const Fd& exec_err) {
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_err.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) return exec_errno;
  return std::nullopt;
}

}  // namespace

void close_job(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    (void)end_members(*r);
    // A keeper killed before the close left the folder to this process.
    if (r->cgroup) (void)posix::remove_group(r->cgroup->folder.get(), r->cgroup->dir.c_str());
    // Ended here; the keeper need not end the group by its id.
    if (!r->cgroup) (void)posix::tell_keeper(r->keeper_channel.get(), posix::kKeeperForgetGroup, -1);
  }
  r->keeper_channel.reset();
  if (r->keeper > 0) {
    reap(r->keeper);
    posix::release_child(r->keeper);
  }
  delete r;
}

common::Result<Job> create_kill_on_close_job() {
  become_subreaper();
  auto r = std::make_unique<JobRecord>();
  if (g_cgroup_allowed.load()) {
    posix::remove_abandoned_job_cgroups();
    posix::JobCgroupOutcome made = posix::create_job_cgroup();
    if (made.group) {
      r->cgroup = std::move(made.group);
      const std::string& dir = r->cgroup->dir;
      note_job_form(true, dir.substr(0, dir.rfind('/')));
    } else {
      note_job_form(false, made.why_not);
    }
  } else {
    note_job_form(false, "control groups are turned off in this process");
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    int e = errno;
    if (r->cgroup) ::rmdir(r->cgroup->dir.c_str());
    return posix::job_error(e);
  }
  Fd keeper_end(fds[0]);
  Fd our_end(fds[1]);
  const int group_fd = r->cgroup ? r->cgroup->folder.get() : -1;
  const char* group_path = r->cgroup ? r->cgroup->dir.c_str() : "";
  pid_t keeper;
  {
    posix::ForkGuard guard;
    keeper = ::fork();
    if (keeper == 0) posix::keeper_main(keeper_end.get(), group_fd, group_path);
    if (keeper > 0) posix::claim_child(keeper);
  }
  if (keeper < 0) {
    int e = errno;
    if (r->cgroup) ::rmdir(r->cgroup->dir.c_str());
    return posix::job_error(e);
  }
  r->keeper_channel = std::move(our_end);
  r->keeper = keeper;
  return Job(reinterpret_cast<JobHandle>(r.release()));
}

JobStartOutcome start_process_in_job(JobHandle job, const JobProcessStart& start) {
  JobStartOutcome out;
  auto fail = [&](JobStartStep step, int err) {
    out.step = step;
    out.error = posix::job_error(err);
    return out;
  };
  JobRecord* r = record(job);
  if (r == nullptr) return fail(JobStartStep::Create, EBADF);
  const std::string path = start.program.string();
  const int image = start.held_program != nullptr ? static_cast<int>(start.held_program->native()) : -1;
  if (int e = make_executable(path, image); e != 0) return fail(JobStartStep::Create, e);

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
    if (pid == 0) run_suspended_child(resume, exec_err, group, image, argv, envp.data());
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

  if (int e = assign_to_job(*r, pid, group, process); e != 0) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return fail(JobStartStep::Assign, e);
  }
  char go = 1;
  if (!write_all(resume_w.get(), &go, 1)) {
    int e = errno;
    return fail(JobStartStep::Resume, e);
  }
  resume_w.reset();
  if (std::optional<int> exec_errno = wait_for_exec(err_r)) {
    reap(pid);
    if (r->pgid == pid) {
      // The group died with its would-be leader; the keeper forgets it.
      (void)posix::tell_keeper(r->keeper_channel.get(), posix::kKeeperForgetGroup, -1);
      r->pgid = 0;
      r->leader.reset();
    }
    return fail(JobStartStep::Create, *exec_errno);
  }
  if (process.get() >= 0) r->started.push_back({pid, std::move(process)});
  out.pid = static_cast<std::uint32_t>(pid);
  return out;
}

common::Result<std::uint32_t> job_active_process_count(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return posix::job_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  return static_cast<std::uint32_t>(live_members(*r).size());
}

common::Result<std::vector<std::uint32_t>> job_process_ids(JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr) return posix::job_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  return live_members(*r);
}

common::Status terminate_job_processes(JobHandle job, std::uint32_t /*exit_code*/) {
  JobRecord* r = record(job);
  if (r == nullptr) return posix::job_error(EBADF);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (int e = end_members(*r); e != 0) return posix::job_error(e);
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

common::Result<bool> process_in_job(const ProcessQueryHandle& process, JobHandle job) {
  JobRecord* r = record(job);
  if (r == nullptr || process.native() == 0) return posix::job_error(EBADF);
  const pid_t pid = static_cast<pid_t>(process.pid());
  bool member = false;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (r->cgroup) {
    member = posix::in_cgroup(*r->cgroup, pid);
  } else {
    for (const posix::PgroupMember& m : posix::pgroup_members(r->pgid, r->leader.get(), started_ids(*r))) member = member || m.pid == pid;
  }
  // The id named the handle's process while that had not ended: a later
  // process with the same id is not it.
  return member && !posix::process_ended(posix::opened(process)->process.get());
}

}  // namespace platform
