// The stand-in's job ends exactly its own processes, all of them, and leaves
// nothing behind: a process whose main thread has ended, groups made inside
// the job's control group, a keeper killed before the close, a delegation
// that lets no process into the group, and jobs of other creators that live
// on however those creators run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "job_fixture.h"
#include "platform/job.h"
#include "platform/process.h"

namespace {

using namespace kx_job_test;

class JobEndTest : public JobTest {};

INSTANTIATE_TEST_SUITE_P(Job, JobEndTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ControlGroup" : "ProcessGroup"; });

// Collected, not merely ended: no trace of it is left under /proc.
bool collected(std::uint32_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// A process lives while any of its threads does: one whose main thread ended
// is counted, can be opened and is a member, and the job's end ends it.
TEST_P(JobEndTest, AProcessWhoseMainThreadEndedIsCountedAndEndedWithTheJob) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  const std::string group = platform::job_testing::control_group(job->get());
  auto started = platform::start_process_in_job(
      job->get(), {kMember, with(member_env(dir.path(), false, 60000), "KX_JOB_MEMBER_MAIN_THREAD_EXITS=1")});
  ASSERT_TRUE(started.started()) << started.error.text;
  ASSERT_EQ(wait_for_pid(dir.path() / "member.pid"), started.pid);
  ASSERT_TRUE(eventually([&] { auto st = process_state(started.pid); return st && st->state == 'Z'; }));
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 1u);
  EXPECT_TRUE(contains(*platform::job_process_ids(job->get()), started.pid));
  auto handle = platform::open_process_query_limited(started.pid);
  ASSERT_TRUE(handle.ok()) << handle.error().text;
  EXPECT_TRUE(*platform::process_in_job(*handle, job->get()));
  *handle = {};
  job->reset();
  EXPECT_TRUE(eventually([&] { return collected(started.pid); }));
  EXPECT_TRUE(group.empty() || !fs::exists(group)) << group;
}

// Windows counts the processes of nested jobs in the outer one: here those
// of groups made inside the job's control group.
TEST_P(JobEndTest, AGroupMadeInsideTheJobIsCountedAndEndedWithIt) {
  if (!GetParam()) GTEST_SKIP() << "a process group has no groups inside it";
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  const std::string group = platform::job_testing::control_group(job->get());
  auto started = platform::start_process_in_job(
      job->get(), {kMember, with(member_env(dir.path(), true, 60000), "KX_JOB_MEMBER_NEST_IN=" + group)});
  ASSERT_TRUE(started.started()) << started.error.text;
  ASSERT_EQ(wait_for_pid(dir.path() / "member.pid"), started.pid);
  const std::uint32_t grandchild = wait_for_pid(dir.path() / "grandchild.pid");
  ASSERT_TRUE(fs::exists(group + "/inner"));
  ASSERT_TRUE(eventually([&] { return *platform::job_active_process_count(job->get()) == 2; }));
  auto ids = platform::job_process_ids(job->get());
  EXPECT_TRUE(contains(*ids, started.pid) && contains(*ids, grandchild));
  auto handle = platform::open_process_query_limited(started.pid);
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(*platform::process_in_job(*handle, job->get()));
  *handle = {};
  job->reset();
  EXPECT_TRUE(eventually([&] { return collected(started.pid) && collected(grandchild); }));
  EXPECT_FALSE(fs::exists(group));
}

// The keeper killed first: the close still ends the job's processes, collects
// them and removes the group's folder.
TEST_P(JobEndTest, NothingOfAJobWhoseKeeperDiedStaysAfterItsClose) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  const std::string group = platform::job_testing::control_group(job->get());
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), true, 60000)});
  ASSERT_TRUE(started.started()) << started.error.text;
  const std::uint32_t grandchild = wait_for_pid(dir.path() / "grandchild.pid");
  const pid_t keeper = static_cast<pid_t>(platform::job_testing::keeper_pid(job->get()));
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return our_zombie(static_cast<std::uint32_t>(keeper)); }));
  job->reset();
  EXPECT_TRUE(eventually([&] { return collected(started.pid) && collected(grandchild); }));
  EXPECT_TRUE(group.empty() || !fs::exists(group)) << group;
}

// Windows lets a job start a process whenever it has none: the first one's
// process group has ended with it, and the next one leads a new group.
TEST_P(JobEndTest, AProcessStartsAfterTheFirstOnesGroupHasEnded) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto first = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 0)});
  ASSERT_TRUE(first.started()) << first.error.text;
  ASSERT_TRUE(eventually([&] { return *platform::job_active_process_count(job->get()) == 0 && collected(first.pid); }));
  auto second = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
  ASSERT_TRUE(second.started()) << second.error.text;
  EXPECT_TRUE(eventually([&] { return contains(*platform::job_process_ids(job->get()), second.pid); }));
  job->reset();
  EXPECT_TRUE(eventually([&] { return collected(second.pid); }));
}

// A delegation that lets a group be made but no process be moved into it (a
// group below a threaded one is "domain invalid"): the job goes on as its
// process group instead of failing the start.
TEST(Job, AGroupNoProcessCanEnterFallsBackToTheProcessGroup) {
  if (!jobs_get_control_groups()) GTEST_SKIP() << "no control group can be made here";
  const fs::path outer = fs::path(platform::job_testing::control_group(
                                      platform::create_kill_on_close_job()->get()))
                             .parent_path();
  const fs::path threaded = outer / ("kx-threaded-test-" + std::to_string(::getpid()));
  ASSERT_TRUE(fs::create_directory(threaded));
  std::ofstream(threaded / "cgroup.type") << "threaded" << std::flush;
  {
    std::ofstream self(threaded / "cgroup.procs");
    self << ::getpid() << std::flush;
    if (!self) {
      fs::remove(threaded);
      GTEST_SKIP() << "this process cannot move into a threaded group";
    }
  }
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  const std::string group = platform::job_testing::control_group(job->get());
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
  std::ofstream(outer / "cgroup.procs") << ::getpid() << std::flush;
  ASSERT_TRUE(started.started()) << started.error.text;
  EXPECT_FALSE(group.empty()) << "the group was made";
  EXPECT_FALSE(platform::job_testing::uses_cgroup(job->get()));
  EXPECT_FALSE(fs::exists(group));
  EXPECT_EQ(wait_for_pid(dir.path() / "member.pid"), started.pid);
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 1u);
  job->reset();
  EXPECT_TRUE(eventually([&] { return collected(started.pid); }));
  EXPECT_TRUE(eventually([&] { return fs::remove(threaded); }));
}

// However the creator of a live job runs (in a pid namespace of its own, or
// as a child forked without a new program) and whatever this process can
// open, creating jobs beside that job never ends it.
TEST(Job, ALiveJobOfAnotherCreatorIsNeverTakenForAbandoned) {
  if (!jobs_get_control_groups()) GTEST_SKIP() << "no control group can be made here";
  const bool have_unshare = fs::exists("/usr/bin/unshare");
  for (const char* creator : {"holder", "holder in a pid namespace", "forked child"}) {
    SCOPED_TRACE(creator);
    if (std::string(creator) == "holder in a pid namespace" && !have_unshare) continue;
    TempDir dir;
    pid_t forked = 0;
    std::optional<platform::SpawnedChild> holder;
    if (std::string(creator) == "forked child") {
      forked = ::fork();
      if (forked == 0) {
        auto job = platform::create_kill_on_close_job();
        std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", dir.path().string()}};
        if (job.ok()) (void)platform::start_process_in_job(job->get(), {kMember, common::encode_env_block(env)});
        for (;;) ::pause();
      }
      ASSERT_GT(forked, 0);
    } else {
      std::vector<std::string> args = {kMember.string(), dir.path().string()};
      std::string program = kHolder.string();
      if (std::string(creator) != "holder") {
        args.insert(args.begin(), {"--pid", "--fork", "--kill-child", kHolder.string()});
        program = "/usr/bin/unshare";
      }
      auto spawned = platform::spawn_with_pipes({program, args, std::nullopt});
      ASSERT_TRUE(spawned.ok()) << spawned.error().text;
      holder = std::move(*spawned);
    }
    // The member's id as this process sees it, or (in a pid namespace of its
    // own, whose ids mean nothing here) the folder of its group.
    const bool own_namespace = std::string(creator) == "holder in a pid namespace";
    const std::uint32_t member = wait_for_pid(dir.path() / "member.pid");
    std::string group;
    if (holder) {
      std::string line;
      do {
        line = read_line(holder->stdout_pipe);
      } while (!line.empty() && line.rfind("started ", 0) != 0);
      group = line.substr(line.find(" group ") + 7);
    }
    auto job_lives = [&] {
      if (!own_namespace) return !killed(static_cast<pid_t>(member));
      std::ifstream events(group + "/cgroup.events");
      std::string text((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
      return text.find("populated 1") != std::string::npos;
    };
    ASSERT_TRUE(job_lives()) << group;
    // Out of descriptors at each step of the clean-up in turn.
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(e.path().filename()));
    for (int spare = 0; spare <= 6; ++spare) {
      struct rlimit tight = was;
      tight.rlim_cur = static_cast<rlim_t>(highest + spare);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
      (void)platform::create_kill_on_close_job();
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    }
    (void)platform::create_kill_on_close_job();
    EXPECT_TRUE(job_lives());
    if (forked > 0) {
      ::kill(forked, SIGKILL);
      ::waitpid(forked, nullptr, 0);
    } else {
      holder->process.kill_tree(9);
      ASSERT_TRUE(holder->process.wait().ok());
    }
    EXPECT_TRUE(own_namespace || eventually([&] { return !alive(member); }));
  }
}

}  // namespace
#endif
