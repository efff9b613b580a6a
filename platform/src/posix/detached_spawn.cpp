#include "posix/detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "posix/own_children.h"

namespace platform {

namespace posix {

int spawn_detached(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp, pid_t& pid) {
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
