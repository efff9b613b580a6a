// Holds a job for the job tests: creates it, starts the program named by its
// first argument in it with KX_JOB_MEMBER_DIR set to its second argument (and
// a grandchild asked for, and an escapee when KX_JOB_MEMBER_ESCAPEE is set
// here), writes "started {pid} keeper {keeper pid} group {control group
// folder}" and a line feed to standard output (0 and nothing where there is
// no keeper or no group), and then waits to be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/env_block.h"
#include "platform/env.h"
#include "platform/job.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto job = platform::create_kill_on_close_job();
  if (!job.ok()) return 3;
  std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", argv[2]},
                                       {"KX_JOB_MEMBER_GRANDCHILD", "1"},
                                       {"PATH", platform::get_env("PATH").value_or("/usr/bin:/bin")}};
  if (auto escapee = platform::get_env("KX_JOB_MEMBER_ESCAPEE")) env.push_back({"KX_JOB_MEMBER_ESCAPEE", *escapee});
  common::sort_env_entries(env);
  auto started = platform::start_process_in_job(job->get(), {argv[1], common::encode_env_block(env)});
  if (!started.started()) return 4;
  std::printf("started %u keeper %u group %s\n", started.pid, platform::job_testing::keeper_pid(job->get()),
              platform::job_testing::control_group(job->get()).c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
