#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "agent-core/installer_scope.h"
#include "common/text.h"
#include "eventually.h"
#include "fake_programs.h"
#include "platform/env.h"
#include "platform/job.h"
#include "platform/protected_dir.h"
#include "scoped_env.h"
#include "scoped_launch.h"

namespace broker_host {
namespace {

namespace fs = std::filesystem;
using kx_test::eventually;

class ScopedLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id too: other builds' copies of this test may run meanwhile.
    dir_ = fs::temp_directory_path() /
           ("kx-launch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(platform::current_process_id()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "with space");
  }
  void TearDown() override {
    platform::Job(platform::exchange_installer_job(0)).reset();
    fs::remove_all(dir_);
  }

  // A stand-in installer: a script that leaves its environment and a
  // grandchild behind, then runs on (or ends at once).
  fs::path installer(const std::string& body) {
    fs::path p = dir_ / "with space" / "setup it.exe";
    std::ofstream(p) << "#!/bin/sh\nenv > '" << (dir_ / "env.txt").string() << "'\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);  // as downloaded: not executable
    return p;
  }

  static std::uint32_t live(platform::JobHandle job) {
    common::Result<std::uint32_t> n = platform::job_active_process_count(job);
    return n.ok() ? *n : 99;
  }

  // The staged file as the broker holds it from its checks to its start.
  static platform::HeldFile held(const fs::path& staged) {
    common::Result<platform::HeldFile> file =
        platform::open_file_in_protected_dir(staged.parent_path(), staged.filename().string());
    EXPECT_TRUE(file.ok()) << file.error().text;
    return file.ok() ? std::move(*file) : platform::HeldFile();
  }
  static common::Result<ScopedInstaller> launch(const fs::path& staged) {
    return launch_scoped_installer(staged, held(staged));
  }

  std::string env_seen() const {
    std::ifstream in(dir_ / "env.txt");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ScopedLaunchTest, TheInstallerAndItsChildrenRunInTheJobWithOnlyTheAllowedVariables) {
  kx_test::ScopedEnv token("KX_DESKTOP_AGENT_TOKEN", "secret-token-secret-token-secret-token");
  kx_test::ScopedEnv windir("windir", "C:\\Windows");
  kx_test::ScopedEnv tmp("TMP", "/tmp");
  common::Result<ScopedInstaller> launched = launch(installer("sleep 600 & sleep 600"));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  const platform::JobHandle job = launched->job.get();
  ASSERT_TRUE(eventually([&] { return live(job) == 3; })) << live(job);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "env.txt") && !env_seen().empty(); }));
  std::string env = env_seen();
  EXPECT_NE(env.find("windir=C:\\Windows\n"), std::string::npos) << env;
  EXPECT_NE(env.find("TMP=/tmp\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("KX_DESKTOP_AGENT_TOKEN"), std::string::npos) << env;

  std::uint32_t pid = launched->pid;
  ASSERT_TRUE(publish_installer_scope(std::move(*launched)).ok());
  EXPECT_EQ(platform::installer_job(), job);
  EXPECT_EQ(platform::get_env(agent_core::kScopeRootPidVar), std::to_string(pid));
  EXPECT_EQ(platform::get_env(agent_core::kScopeRootCreatedVar),
            std::to_string(agent_core::process_creation_time(pid).value()));
  EXPECT_TRUE(agent_core::installer_root_matches());

  // Closing the job ends the installer and the processes it started.
  platform::Job(platform::exchange_installer_job(0)).reset();
  EXPECT_TRUE(eventually([&] { return !agent_core::process_creation_time(pid).has_value(); }));
  platform::unset_env(agent_core::kScopeRootPidVar);
  platform::unset_env(agent_core::kScopeRootCreatedVar);
}

TEST_F(ScopedLaunchTest, AScopeAlreadyInTheEnvironmentEndsTheFreshInstaller) {
  kx_test::ScopedEnv preset(std::string(agent_core::kScopeRootPidVar), "1");
  common::Result<ScopedInstaller> launched = launch(installer("sleep 600"));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  std::uint32_t pid = launched->pid;
  EXPECT_EQ(publish_installer_scope(std::move(*launched)).error().text, "installer broker scope is already configured");
  EXPECT_EQ(platform::installer_job(), 0u);
  EXPECT_TRUE(eventually([&] { return !agent_core::process_creation_time(pid).has_value(); }));
}

TEST_F(ScopedLaunchTest, AnInstallerGoneBeforePublicationIsReported) {
  common::Result<ScopedInstaller> launched = launch(installer("exit 0"));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  const platform::JobHandle job = launched->job.get();
  ASSERT_TRUE(eventually([&] { return live(job) == 0; }));
  EXPECT_EQ(publish_installer_scope(std::move(*launched)).error().text, "installer root process is unavailable");
  EXPECT_EQ(platform::installer_job(), 0u);
  EXPECT_FALSE(platform::get_env(agent_core::kScopeRootPidVar).has_value());
}

// The job and process calls report the system's text with the HRESULT. (A
// missing file cannot reach the launch: it is held open from the checks on.)
TEST_F(ScopedLaunchTest, AFileThatCannotRunIsTheSystemsError) {
  const fs::path not_a_program = dir_ / "not a program.exe";
  std::ofstream(not_a_program, std::ios::binary) << "MZ but nothing a system would run\n";
  common::Result<ScopedInstaller> launched = launch(not_a_program);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().text, "%1 is not a valid Win32 application. (0x800700C1)");
}

// What runs is the file held since the checks, whatever is renamed into its
// place meanwhile; a script is read by its interpreter from that file too.
TEST_F(ScopedLaunchTest, TheHeldFileRunsNotOneRenamedIntoItsPlace) {
  const fs::path staged = installer("echo verified > '" + (dir_ / "ran").string() + "'; exec sleep 600");
  platform::HeldFile file = held(staged);
  const fs::path swapped = dir_ / "swapped.exe";
  std::ofstream(swapped) << "#!/bin/sh\necho swapped > '" << (dir_ / "ran").string() << "'\nexec sleep 600\n";
  fs::permissions(swapped, fs::perms::owner_all);
  fs::rename(swapped, staged);

  common::Result<ScopedInstaller> launched = launch_scoped_installer(staged, file);
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "ran") && !kx_test::fake::file_text(dir_ / "ran").empty(); }));
  EXPECT_EQ(kx_test::fake::file_text(dir_ / "ran"), "verified\n");
}

}  // namespace
}  // namespace broker_host
