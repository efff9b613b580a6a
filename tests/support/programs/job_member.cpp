// A process for the job tests, started with no arguments (as an installer
// is) and told what to do by its environment:
//   KX_JOB_MEMBER_DIR        folder where it writes member.pid (its own id)
//   KX_JOB_MEMBER_GRANDCHILD when set, leaves a process behind first and
//                            writes its id to grandchild.pid
//   KX_JOB_MEMBER_SLEEP_MS   how long it lives (60000 when absent)
//   KX_JOB_MEMBER_FDS        (POSIX) when set, writes fds.txt: the descriptors
//                            it holds above the standard three
//   KX_JOB_MEMBER_ESCAPEE    (POSIX) when set, leaves a process that starts a
//                            session of its own (so leaves the process group)
//                            and lives 60 s; its id goes to escapee.pid
//   KX_JOB_MEMBER_ORPHANS=N  (POSIX) leaves N processes that start sessions of
//                            their own and end as soon as this one has ended;
//                            their ids go to orphans.pid, one a line
//   KX_JOB_MEMBER_NEST_IN    (POSIX) a control group's folder: makes a group
//                            "inner" inside it and moves itself there first
//   KX_JOB_MEMBER_MAIN_THREAD_EXITS (POSIX) when set, its main thread ends
//                            once member.pid is written while another thread
//                            lives on for the sleep
// On Windows the grandchild is a second copy of this program, started with
// the one argument "grandchild": it writes grandchild.pid and lives 60 s.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/env.h"
#include "platform/job.h"
#ifdef _WIN32
#include "platform/detached_process.h"
#include "platform/paths.h"
#else
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open_descriptors.h"
#endif

namespace {

// Written under a temporary name and renamed, so a reader never sees half.
void write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(tmp, path);
}

// A process left behind that stays in the job: a child inherits its
// parent's job on Windows and its process group on POSIX.
bool leave_grandchild(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return platform::start_detached(platform::executable_path().string(), {"grandchild"}).ok();
#else
  const std::string target = (folder / "grandchild.pid").string();
  const std::string cmd = "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" + target + ".tmp' && mv '" + target +
                          ".tmp' '" + target + "'";
  return std::system(cmd.c_str()) == 0;
#endif
}

#ifndef _WIN32
// Children that leave the job's process group by starting a session: an
// escapee that lives on, or orphans that end once their parent has.
bool leave_session_leaders(const std::filesystem::path& folder, const std::string& name, int count, bool orphan) {
  std::string ids;
  const pid_t parent = ::getpid();
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::setsid();
      if (!orphan) {
        ::sleep(60);
        ::_exit(0);
      }
      for (int tries = 0; tries < 6000 && ::getppid() == parent; ++tries) ::usleep(10000);
      ::_exit(0);
    }
    ids += std::to_string(pid) + "\n";
  }
  write_atomically(folder / name, ids);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  auto dir = platform::get_env("KX_JOB_MEMBER_DIR");
  if (!dir) return 2;
  const std::filesystem::path folder(*dir);
  if (argc == 2 && std::string(argv[1]) == "grandchild") {
    write_atomically(folder / "grandchild.pid", std::to_string(platform::current_process_id()));
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (platform::get_env("KX_JOB_MEMBER_GRANDCHILD") && !leave_grandchild(folder)) return 3;
#ifndef _WIN32
  if (platform::get_env("KX_JOB_MEMBER_FDS")) write_atomically(folder / "fds.txt", kx_test::descriptors_beyond_standard());
  if (platform::get_env("KX_JOB_MEMBER_ESCAPEE") && !leave_session_leaders(folder, "escapee.pid", 1, false)) return 4;
  if (auto n = common::parse_u32(platform::get_env("KX_JOB_MEMBER_ORPHANS").value_or(""));
      n && !leave_session_leaders(folder, "orphans.pid", static_cast<int>(*n), true)) {
    return 5;
  }
#endif
  auto ms = common::parse_u64(platform::get_env("KX_JOB_MEMBER_SLEEP_MS").value_or("60000")).value_or(60000);
#ifndef _WIN32
  if (auto outer = platform::get_env("KX_JOB_MEMBER_NEST_IN")) {
    const std::string inner = *outer + "/inner";
    if (::mkdir(inner.c_str(), 0755) != 0) return 6;
    std::ofstream(inner + "/cgroup.procs") << ::getpid() << std::flush;
  }
  if (platform::get_env("KX_JOB_MEMBER_MAIN_THREAD_EXITS")) {
    static std::uint64_t sleep_ms = ms;
    pthread_t lives_on;
    if (::pthread_create(
            &lives_on, nullptr,
            [](void*) -> void* {
              std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
              std::exit(0);
            },
            nullptr) != 0) {
      return 7;
    }
    write_atomically(folder / "member.pid", std::to_string(platform::current_process_id()));
    ::pthread_exit(nullptr);
  }
#endif
  write_atomically(folder / "member.pid", std::to_string(platform::current_process_id()));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
