// Test-only (POSIX): acting as another local account, as someone sharing the
// machine with a privileged program would.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kx_test {

inline constexpr unsigned kSecondAccountId = 65534;  // "nobody", user and group

// Runs `act` in a forked child that has become the second account and
// answers what it returned: 0 when it succeeded, else an errno value. -1 when
// the child could not become that account (this process is not root). `act`
// runs between fork and exit in a process that may have had other threads:
// system calls on what the caller prepared, nothing that allocates.
template <typename Act>
int as_second_account(const Act& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kSecondAccountId) != 0 || ::setuid(kSecondAccountId) != 0) {
      ::_exit(255);
    }
    const int e = act();
    ::_exit(e > 0 && e < 255 ? e : (e == 0 ? 0 : 254));
  }
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// 0 when the system call's result `rc` is a success, else errno; for `act`.
inline int errno_of(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace kx_test
#endif
