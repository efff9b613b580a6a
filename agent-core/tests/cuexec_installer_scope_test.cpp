// The installer scope as the broker's environment publishes it, checked
// against real processes: this test process, and a process started in a job
// that then ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "agent-core/installer_scope.h"
#include "common/env_block.h"
#include "eventually.h"
#include "platform/env.h"
#include "platform/job.h"
#include "scoped_env.h"
#include "support_program.h"

namespace agent_core {
namespace {

using kx_test::ScopedEnv;
using namespace std::chrono_literals;

std::string own_pid() { return std::to_string(platform::current_process_id()); }
std::string own_created() { return std::to_string(process_creation_time(platform::current_process_id()).value()); }

TEST(InstallerScope, IsConfiguredWhenEitherVariableIsPresentWhateverItsValue) {
  struct Case {
    std::optional<std::string> pid;
    std::optional<std::string> created;
    bool configured;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, false}, Case{"", std::nullopt, true},
                        Case{std::nullopt, "", true}, Case{"junk", "junk", true}}) {
    ScopedEnv pid(std::string(kScopeRootPidVar), c.pid);
    ScopedEnv created(std::string(kScopeRootCreatedVar), c.created);
    EXPECT_EQ(installer_scope_configured(), c.configured) << c.pid.value_or("<unset>");
  }
}

TEST(InstallerScope, TheRootMatchesOnlyTheSameIdAndCreationTime) {
  const std::string created = own_created();
  const std::string later = std::to_string(std::stoull(created) + 1);
  struct Case {
    std::optional<std::string> pid;
    std::optional<std::string> created;
    bool matches;
  };
  const Case cases[] = {
      {own_pid(), created, true},
      {"+" + own_pid(), "+" + created, true},
      {own_pid(), later, false},
      {own_pid(), std::nullopt, false},
      {std::nullopt, created, false},
      {"", created, false},
      {"0", created, false},
      {" " + own_pid(), created, false},
      {"-" + own_pid(), created, false},
      {"4294967296", created, false},
      {own_pid(), "-" + created, false},
      {own_pid(), "+", false},
      {own_pid(), created + " ", false},
  };
  for (const Case& c : cases) {
    ScopedEnv pid(std::string(kScopeRootPidVar), c.pid);
    ScopedEnv cr(std::string(kScopeRootCreatedVar), c.created);
    EXPECT_EQ(installer_root_matches(), c.matches)
        << c.pid.value_or("<unset>") << " / " << c.created.value_or("<unset>");
  }
}

TEST(InstallerScope, ARootThatHasEndedNoLongerMatches) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx-scope-test-" + own_pid());
  std::filesystem::create_directories(dir);
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", dir.string()}};
  auto started = platform::start_process_in_job(
      job->get(), {kx_test::support_program("job_member"), common::encode_env_block(env)});
  ASSERT_TRUE(started.started()) << started.error.text;
  auto created = process_creation_time(started.pid);
  ASSERT_TRUE(created.has_value());

  ScopedEnv pid(std::string(kScopeRootPidVar), std::to_string(started.pid));
  ScopedEnv cr(std::string(kScopeRootCreatedVar), std::to_string(*created));
  EXPECT_TRUE(installer_root_matches());
  ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
  EXPECT_TRUE(kx_test::eventually([&] { return !installer_root_matches(); }));
  EXPECT_FALSE(process_creation_time(started.pid).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace agent_core
