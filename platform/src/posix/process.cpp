#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/text.h"
#include "posix/fd.h"
#include "posix/own_children.h"
#include "posix/program_search.h"

extern char** environ;

namespace platform {

using posix::errno_text;
using posix::Fd;

struct ChildProcess::Impl {
  pid_t pid = -1;
  Fd exit_code_pipe;  // read end of the test-only 32-bit exit code channel
  bool reaped = false;
  std::int32_t exit_code = 0;
  std::optional<std::uint32_t> killed_with;

  std::int32_t code_from_status(int status) {
    if (killed_with) return static_cast<std::int32_t>(*killed_with);
    if (WIFEXITED(status)) {
      std::int32_t reported = 0;
      if (::read(exit_code_pipe.get(), &reported, sizeof reported) == sizeof reported) return reported;
      return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  common::Result<std::optional<std::int32_t>> reap(int flags) {
    if (reaped) return std::optional<std::int32_t>(exit_code);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return common::make_error(errno_text(errno));
    if (r == 0) return std::optional<std::int32_t>();
    reaped = true;
    posix::release_child(pid);
    exit_code = code_from_status(status);
    exit_code_pipe.reset();
    return std::optional<std::int32_t>(exit_code);
  }
};

ChildProcess::~ChildProcess() {
  // A child that is still running is left alone; one that has ended gives its
  // status, so no zombie stays behind; one that ends later is an ended
  // child nobody waits for, collected with the job's orphans.
  if (impl_ && !impl_->reaped) {
    (void)impl_->reap(WNOHANG);
    if (!impl_->reaped) posix::release_child(impl_->pid);
  }
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

common::Result<std::optional<std::int32_t>> ChildProcess::try_wait() { return impl_->reap(WNOHANG); }

common::Result<std::int32_t> ChildProcess::wait() {
  auto r = impl_->reap(0);
  if (!r.ok()) return std::move(r).error();
  return **r;
}

void ChildProcess::kill_tree(std::uint32_t exit_code) {
  if (impl_->reaped) return;  // the pid may belong to someone else by now
  impl_->killed_with = exit_code;
  ::kill(-impl_->pid, SIGKILL);
  ::kill(impl_->pid, SIGKILL);  // in case it never became a group leader
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(impl_->pid); }

namespace {

struct PipePair {
  Fd read;
  Fd write;
};

// Keeps both ends above the standard descriptors, so that the child's dup2
// onto 1 and 2 can never overwrite a pipe it still needs.
common::Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::make_error(errno_text(errno));
  PipePair p{Fd(fds[0]), Fd(fds[1])};
  for (Fd* f : {&p.read, &p.write}) {
    if (f->get() >= 3) continue;
    int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return common::make_error(errno_text(errno));
    *f = Fd(moved);
  }
  return p;
}

// Everything the child needs after fork, prepared before it: between fork
// and exec only async-signal-safe calls are made.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
  sigset_t empty_mask;
  struct sigaction default_action;
};

bool is_env_name(const char* entry, std::string_view name) {
  std::string_view e(entry);
  return e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=';
}

common::Result<ExecPlan> make_plan(const ChildStart& start, int exit_code_fd) {
  ExecPlan plan;
  auto found = posix::find_program(start.program, start.path_env);
  if (!found) return common::make_error("program not found");
  plan.path = *found;
  plan.arg_store.push_back(start.program);
  for (const std::string& a : start.args) plan.arg_store.push_back(a);
  for (const std::string& a : plan.arg_store) {
    if (a.find('\0') != std::string::npos) return common::make_error("argument contains a NUL character");
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (is_env_name(*e, kTestExitCodeFdVar)) continue;
    if (start.path_env && is_env_name(*e, "PATH")) continue;
    plan.env_store.emplace_back(*e);
  }
  if (start.path_env) plan.env_store.push_back("PATH=" + *start.path_env);
  plan.env_store.push_back(std::string(kTestExitCodeFdVar) + "=" + std::to_string(exit_code_fd));
  for (std::string& a : plan.arg_store) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (std::string& e : plan.env_store) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  sigemptyset(&plan.empty_mask);
  plan.default_action = {};
  plan.default_action.sa_handler = SIG_DFL;
  return plan;
}

[[noreturn]] void report_and_exit(int status_fd) {
  int err = errno;
  (void)!::write(status_fd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan, int out_fd, int err_fd, int code_fd, int status_fd) {
  ::setpgid(0, 0);
  ::sigprocmask(SIG_SETMASK, &plan.empty_mask, nullptr);
  ::sigaction(SIGPIPE, &plan.default_action, nullptr);
  // Only the standard streams and the exit code channel are handed on.
  posix::close_on_exec_from(3);
  if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) report_and_exit(status_fd);
  if (::fcntl(code_fd, F_SETFD, 0) < 0) report_and_exit(status_fd);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  report_and_exit(status_fd);
}

}  // namespace

common::Result<SpawnedChild> spawn_with_pipes(const ChildStart& start) {
  auto out = make_pipe();
  if (!out.ok()) return std::move(out).error();
  auto err = make_pipe();
  if (!err.ok()) return std::move(err).error();
  auto code = make_pipe();
  if (!code.ok()) return std::move(code).error();
  auto status = make_pipe();
  if (!status.ok()) return std::move(status).error();
  auto plan = make_plan(start, code->write.get());
  if (!plan.ok()) return std::move(plan).error();

  pid_t pid;
  {
    posix::ForkGuard guard;
    pid = ::fork();
    if (pid < 0) return common::make_error(errno_text(errno));
    if (pid == 0) exec_child(*plan, out->write.get(), err->write.get(), code->write.get(), status->write.get());
    posix::claim_child(pid);
  }

  // Both sides set the group so that it exists before either goes on.
  ::setpgid(pid, pid);
  out->write.reset();
  err->write.reset();
  code->write.reset();
  status->write.reset();

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status->read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    posix::release_child(pid);
    return common::make_error(errno_text(child_errno));
  }
  // A grandchild may hold the write end; the code is read only after the
  // child has ended and must never block.
  ::fcntl(code->read.get(), F_SETFL, O_NONBLOCK);

  SpawnedChild child;
  child.process.impl_ = std::make_unique<ChildProcess::Impl>();
  child.process.impl_->pid = pid;
  child.process.impl_->exit_code_pipe = std::move(code->read);
  child.stdout_pipe = PipeReader(out->read.release());
  child.stderr_pipe = PipeReader(err->read.release());
  return child;
}

void exit_process(std::int32_t code) {
  std::fflush(nullptr);
  if (const char* fd_text = std::getenv(std::string(kTestExitCodeFdVar).c_str())) {
    if (auto fd = common::parse_i32(fd_text); fd && *fd >= 0) {
      (void)!::write(*fd, &code, sizeof code);
    }
  }
  std::exit(static_cast<int>(static_cast<std::uint32_t>(code) & 0xFF));
}

namespace process_testing {
void set_system_dir(const std::filesystem::path&) {}
}  // namespace process_testing

}  // namespace platform
