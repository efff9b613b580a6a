// A process for the job tests, started with no arguments (as an installer
// is) and told what to do by its environment:
//   KX_JOB_MEMBER_DIR        folder where it writes member.pid (its own id)
//   KX_JOB_MEMBER_GRANDCHILD when set, leaves a process behind first and
//                            writes its id to grandchild.pid
//   KX_JOB_MEMBER_SLEEP_MS   how long it lives (60000 when absent)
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
  write_atomically(folder / "member.pid", std::to_string(platform::current_process_id()));
  auto ms = common::parse_u64(platform::get_env("KX_JOB_MEMBER_SLEEP_MS").value_or("60000")).value_or(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
