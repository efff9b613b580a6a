#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "posix/detached_spawn.h"
#include "posix/fd.h"
#include "posix/own_children.h"
#include "posix/program_search.h"

extern char** environ;

namespace platform {

common::Status start_detached(std::string_view program, const std::vector<std::string>& args) {
  std::optional<std::string> path = posix::find_program(std::string(program), std::nullopt);
  if (!path) return common::make_error("program not found");
  std::vector<std::string> texts{std::string(program)};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix::spawn_detached(*path, argv, envp, pid);
  if (rc != 0) return common::make_error(posix::errno_text(rc));
  // Windows forgets a process whose handles are closed; here someone must
  // collect its exit status or a long-lived service gathers zombies.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    posix::release_child(pid);
  }).detach();
  return common::ok_status();
}

}  // namespace platform
