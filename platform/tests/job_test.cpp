// Jobs with real processes: a member that leaves a grandchild behind, the
// end of the job when its handle closes or its holder is killed, the live
// count after the root has gone, and process identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/env_block.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/job.h"
#include "platform/process.h"
#include "support_program.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kMember = kx_test::support_program("job_member");
const fs::path kHolder = kx_test::support_program("job_holder");

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("kx-job-test-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

bool alive(std::uint32_t pid) { return platform::open_process_query_limited(pid).ok(); }

// Polls generously: a loaded machine may take a while to start or end a process.
template <typename F>
bool eventually(F&& condition, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::optional<std::uint32_t> read_pid(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return common::parse_u32(text);
}

std::uint32_t wait_for_pid(const fs::path& file) {
  std::optional<std::uint32_t> pid;
  EXPECT_TRUE(eventually([&] { return (pid = read_pid(file)).has_value(); })) << file;
  return pid.value_or(0);
}

std::u16string member_env(const fs::path& dir, bool grandchild, std::uint32_t sleep_ms) {
  std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", dir.string()},
                                       {"KX_JOB_MEMBER_SLEEP_MS", std::to_string(sleep_ms)},
                                       {"PATH", platform::get_env("PATH").value_or("/usr/bin:/bin")}};
  if (grandchild) env.push_back({"KX_JOB_MEMBER_GRANDCHILD", "1"});
  common::sort_env_entries(env);
  return common::encode_env_block(env);
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(Job, MemberAndGrandchildAreInTheJobAndEndWhenItsHandleCloses) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok()) << job.error().text;
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), true, 60000)});
  ASSERT_TRUE(started.started()) << started.error.text;
  const std::uint32_t member = wait_for_pid(dir.path() / "member.pid");
  const std::uint32_t grandchild = wait_for_pid(dir.path() / "grandchild.pid");
  EXPECT_EQ(member, started.pid);

  auto handle = platform::open_process_query_limited(grandchild);
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(*platform::process_in_job(*handle, job->get()));
  auto ids = platform::job_process_ids(job->get());
  ASSERT_TRUE(ids.ok());
  EXPECT_TRUE(contains(*ids, member));
  EXPECT_TRUE(contains(*ids, grandchild));
  EXPECT_GE(*platform::job_active_process_count(job->get()), 2u);

  // This test process is in no job of its own making.
  auto self = platform::open_process_query_limited(platform::current_process_id());
  ASSERT_TRUE(self.ok());
  EXPECT_FALSE(*platform::process_in_job(*self, job->get()));
  *handle = {};
  *self = {};

  job->reset();
  EXPECT_TRUE(eventually([&] { return !alive(member) && !alive(grandchild); }));
}

TEST(Job, TheJobStaysAliveWhileAProcessTheRootLeftBehindRuns) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), true, 0)});
  ASSERT_TRUE(started.started()) << started.error.text;
  const std::uint32_t grandchild = wait_for_pid(dir.path() / "grandchild.pid");
  // The root ends at once; counting reaps it, so it stops counting.
  EXPECT_TRUE(eventually([&] { return !alive(started.pid); }));
  EXPECT_TRUE(eventually([&] {
    auto ids = platform::job_process_ids(job->get());
    return ids.ok() && !contains(*ids, started.pid) && contains(*ids, grandchild);
  }));
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 1u);

  ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
  EXPECT_TRUE(eventually([&] { return *platform::job_active_process_count(job->get()) == 0; }));
  // The system may release an ended process's object a moment after the job
  // stops counting it.
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST(Job, KillingTheHolderEndsTheJobsProcesses) {
  TempDir dir;
  auto holder = platform::spawn_with_pipes({kHolder.string(), {kMember.string(), dir.path().string()}, std::nullopt});
  ASSERT_TRUE(holder.ok()) << holder.error().text;
  const std::uint32_t member = wait_for_pid(dir.path() / "member.pid");
  const std::uint32_t grandchild = wait_for_pid(dir.path() / "grandchild.pid");
  ASSERT_TRUE(alive(member));
  ASSERT_TRUE(alive(grandchild));

  holder->process.kill_tree(9);  // SIGKILL: the holder runs no code of its own on the way out
  ASSERT_TRUE(holder->process.wait().ok());
  EXPECT_TRUE(eventually([&] { return !alive(member) && !alive(grandchild); }));
}

// A downloaded file carries no execute bit; Windows has none, and there the
// staged copy keeps its ".exe" name (a name without one is not started).
TEST(Job, AStagedFileWithoutTheExecuteBitStillStarts) {
  TempDir dir;
#ifdef _WIN32
  const fs::path staged = dir.path() / "staged installer.exe";
#else
  const fs::path staged = dir.path() / "staged installer";
#endif
  fs::copy_file(kMember, staged);
  fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write);
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {staged, member_env(dir.path(), false, 60000)});
  ASSERT_TRUE(started.started()) << started.error.text;
  EXPECT_EQ(wait_for_pid(dir.path() / "member.pid"), started.pid);
#ifndef _WIN32
  EXPECT_NE(fs::status(staged).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
}

TEST(Job, AMissingProgramFailsAtCreation) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {dir.path() / "absent", member_env(dir.path(), false, 0)});
  EXPECT_EQ(started.step, platform::JobStartStep::Create);
  EXPECT_NE(started.error.text.find("os error"), std::string::npos) << started.error.text;
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 0u);
}

TEST(Job, CreationTimeIdentifiesTheProcessAndEndsWithIt) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
  ASSERT_TRUE(started.started());
  auto first = platform::open_process_query_limited(started.pid);
  ASSERT_TRUE(first.ok());
  auto created = platform::process_creation_filetime(*first);
  ASSERT_TRUE(created.ok());
  // Later than 2020-01-01 and stable across openings.
  EXPECT_GT(*created, 132223104000000000ULL);
  auto again = platform::open_process_query_limited(started.pid);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*platform::process_creation_filetime(*again), *created);

  // This process started before the member did.
  auto self = platform::open_process_query_limited(platform::current_process_id());
  EXPECT_LT(*platform::process_creation_filetime(*self), *created + 1);

  ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
  EXPECT_TRUE(eventually([&] { return *platform::job_active_process_count(job->get()) == 0; }));
#ifndef _WIN32
  // The stand-in's promise: a handle taken while it lived no longer counts
  // it as a member. (Windows answers from the ended process object, which
  // nothing here relies on.)
  EXPECT_FALSE(*platform::process_in_job(*first, job->get()));
#endif
  // Windows keeps an ended process openable while any handle to it is open.
  *first = {};
  *again = {};
  EXPECT_TRUE(eventually([&] { return !alive(started.pid); }));
}

TEST(Job, TheInstallerJobSlotHandsHandlesOver) {
  EXPECT_EQ(platform::installer_job(), 0u);
  EXPECT_EQ(platform::exchange_installer_job(42), 0u);
  EXPECT_EQ(platform::installer_job(), 42u);
  EXPECT_EQ(platform::exchange_installer_job(0), 42u);
  EXPECT_EQ(platform::installer_job(), 0u);
}

}  // namespace
