// Running a program from a held file's descriptor (protected_dir.h HeldFile)
// rather than from its path, so that what runs is what was checked whatever
// has become of the name since, and what a forked child sets up before it
// runs one. Shared by every forked start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "posix/fd.h"

namespace platform::posix {

// A child between fork and exec: signals as a new program expects them (none
// blocked, every handler the default), and no descriptor above the standard
// three handed on (those still needed until the exec stay open till then).
inline void prepare_child_for_exec() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  close_on_exec_from(3);
}

// Replaces the calling process (a child between fork and exec: nothing here
// allocates) with the program read through `image`. Returns only when that
// failed, with errno telling why.
inline void exec_held_image(int image, char* const argv[], char* const envp[]) {
  ::fexecve(image, argv, envp);
  // A script's interpreter is handed /dev/fd/N to read it from, which the
  // system refuses while the descriptor closes at exec.
  if (errno == ENOENT && ::fcntl(image, F_SETFD, 0) == 0) ::fexecve(image, argv, envp);
}

}  // namespace platform::posix
