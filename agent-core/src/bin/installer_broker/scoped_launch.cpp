#include "scoped_launch.h"

#include <optional>
#include <thread>
#include <utility>

#include "agent-core/installer_scope.h"
#include "common/env_block.h"
#include "platform/env.h"

namespace broker_host {
namespace {

// How often the job is counted while its processes end: short against the
// wait, long against a count.
constexpr std::chrono::milliseconds kJobEndPoll{10};

}  // namespace

std::u16string build_installer_environment() {
  std::vector<common::EnvEntry> kept = common::allowed_installer_entries(platform::env_snapshot());
  common::sort_env_entries(kept);
  return common::encode_env_block(kept);
}

common::Result<ScopedInstaller> launch_scoped_installer(const std::filesystem::path& staged,
                                                        const platform::HeldFile& held) {
  platform::JobProcessStart start{staged, build_installer_environment(), &held};
  common::Result<platform::Job> job = platform::create_kill_on_close_job();
  if (!job.ok()) return job.error();
  platform::JobStartOutcome started = platform::start_process_in_job(job->get(), start);
  switch (started.step) {
    case platform::JobStartStep::Started:
      return ScopedInstaller{std::move(*job), started.pid};
    case platform::JobStartStep::Resume:
      // Gone before this returns, so its file can be removed.
      (void)end_job_processes(job->get());
      return common::make_error("could not resume scoped interactive installer");
    case platform::JobStartStep::Create:
    case platform::JobStartStep::Assign:
      break;
  }
  return started.error;
}

common::Status publish_installer_scope(ScopedInstaller installer) {
  platform::exchange_installer_job(installer.job.release());
  auto withdraw = [] {
    platform::Job job(platform::exchange_installer_job(0));
    (void)end_job_processes(job.get());
  };
  if (agent_core::installer_scope_configured()) {
    withdraw();
    return common::make_error("installer broker scope is already configured");
  }
  std::optional<std::uint64_t> created = agent_core::process_creation_time(installer.pid);
  if (!created) {
    withdraw();
    return common::make_error("installer root process is unavailable");
  }
  platform::set_env(agent_core::kScopeRootPidVar, std::to_string(installer.pid));
  platform::set_env(agent_core::kScopeRootCreatedVar, std::to_string(*created));
  return common::ok_status();
}

bool end_job_processes(platform::JobHandle job) {
  if (job == 0) return true;
  // The code its processes end with: not 0, which would read as an installer
  // that finished.
  constexpr std::uint32_t kEndedExitCode = 1;
  (void)platform::terminate_job_processes(job, kEndedExitCode);
  const auto deadline = std::chrono::steady_clock::now() + kJobEndWait;
  for (;;) {
    common::Result<std::uint32_t> live = platform::job_active_process_count(job);
    if (live.ok() && *live == 0) return true;
    if (!live.ok() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kJobEndPoll);
  }
}

bool end_installer_processes() { return end_job_processes(platform::installer_job()); }

}  // namespace broker_host
