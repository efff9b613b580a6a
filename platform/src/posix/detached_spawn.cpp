#include "posix/detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix/fd.h"
#include "posix/held_exec.h"
#include "posix/own_children.h"

namespace platform {

namespace posix {

namespace {

// What posix_spawn below arranges, by hand: posix_spawn knows no start from
// a descriptor. The exec's failure comes back through a pipe that closes at
// a successful exec.
int spawn_detached_held(int image, std::vector<char*>& argv, std::vector<char*>& envp, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  Fd report_r(report[0]);
  Fd report_w(report[1]);
  {
    ForkGuard guard;
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      for (int fd : {0, 1, 2}) {
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
          ::dup2(null, fd);
          ::close(null);
        }
      }
      prepare_child_for_exec();
      exec_held_image(image, argv.data(), envp.data());
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    if (pid < 0) return errno;
    claim_child(pid);
  }
  report_w.reset();
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report_r.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof e)) return 0;
  // The child never ran the program: it is collected here.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  release_child(pid);
  return e;
}

}  // namespace

int spawn_detached(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp, pid_t& pid,
                   int image) {
  if (image >= 0) return spawn_detached_held(image, argv, envp, pid);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc;
  {
    ForkGuard guard;
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == 0) claim_child(pid);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace posix

}  // namespace platform
