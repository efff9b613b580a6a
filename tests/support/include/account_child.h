// Test-only (POSIX, run as root): a child process that becomes another local
// account, as a second user of the machine would act, owned with the ends of
// its pipes that this process keeps.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <vector>

namespace kx_test {

// The account of "nobody" on Linux.
inline constexpr uid_t kNobody = 65534;

// In a child just forked: it ends with its parent, and becomes `uid`/`gid`
// with no supplementary groups; false when it could not.
inline bool become_account(uid_t uid, gid_t gid) {
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::getuid() == uid;
}

// A forked child and the pipe ends this process keeps to it. When the owner
// ends, those ends close first (a child reading one sees its end), then the
// child is killed and reaped.
class AccountChild {
 public:
  AccountChild() = default;
  AccountChild(const AccountChild&) = delete;
  AccountChild& operator=(const AccountChild&) = delete;
  ~AccountChild() { end(); }

  // Forks. The child closes the ends this process keeps (`kept`) and runs
  // `child`, which does not return. This process closes the child's ends
  // (`given`) and owns `kept`; when the fork failed it closes them too and
  // answers false.
  bool start(std::initializer_list<int> kept, std::initializer_list<int> given, const std::function<void()>& child) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (int fd : kept) ::close(fd);
      child();
      ::_exit(0);
    }
    for (int fd : given) ::close(fd);
    kept_.assign(kept);
    if (pid_ < 0) end();
    return pid_ > 0;
  }

  void end() {
    for (int fd : kept_) ::close(fd);
    kept_.clear();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::vector<int> kept_;
};

}  // namespace kx_test
#endif
