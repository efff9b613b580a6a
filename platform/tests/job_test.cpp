// Jobs with real processes: a member that leaves a grandchild behind, the
// end of the job when its handle closes or its holder is killed, the live
// count after the root has gone, and process identity. On Linux each case
// runs for both forms of the stand-in's job: a control group where one can
// be made, and the process group alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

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

// The parameter: whether the job may hold its processes in a control group.
class JobTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::job_testing::set_cgroup_allowed(GetParam());
    if (GetParam()) {
      auto probe = platform::create_kill_on_close_job();
      ASSERT_TRUE(probe.ok()) << probe.error().text;
#ifndef _WIN32
      if (!platform::job_testing::uses_cgroup(probe->get())) {
        GTEST_SKIP() << "no control group can be made here (no cgroup v2 with cgroup.kill, or no right to create one)";
      }
#endif
    }
  }
  void TearDown() override { platform::job_testing::set_cgroup_allowed(true); }
};

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Job, JobTest, ::testing::Values(true), [](const auto&) { return "Object"; });
#else
INSTANTIATE_TEST_SUITE_P(Job, JobTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ControlGroup" : "ProcessGroup"; });
#endif

TEST_P(JobTest, MemberAndGrandchildAreInTheJobAndEndWhenItsHandleCloses) {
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

TEST_P(JobTest, TheJobStaysAliveWhileAProcessTheRootLeftBehindRuns) {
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
TEST_P(JobTest, AStagedFileWithoutTheExecuteBitStillStarts) {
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

TEST_P(JobTest, AMissingProgramFailsAtCreation) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {dir.path() / "absent", member_env(dir.path(), false, 0)});
  EXPECT_EQ(started.step, platform::JobStartStep::Create);
  // The system's message (worded by each system and language), then the code.
  EXPECT_TRUE(started.error.text.ends_with(" (0x80070002)")) << started.error.text;
#ifndef _WIN32
  EXPECT_EQ(started.error.text, "The system cannot find the file specified. (0x80070002)");
#endif
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 0u);
}

TEST_P(JobTest, AFileThatIsNoProgramFailsAtCreationWithTheSystemsText) {
  TempDir dir;
  const fs::path staged = dir.path() / "not a program.exe";
  std::ofstream(staged, std::ios::binary) << "these bytes are no program\n";
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(job->get(), {staged, member_env(dir.path(), false, 0)});
  EXPECT_EQ(started.step, platform::JobStartStep::Create);
  EXPECT_TRUE(started.error.text.ends_with(" (0x800700C1)")) << started.error.text;
#ifndef _WIN32
  EXPECT_EQ(started.error.text, "%1 is not a valid Win32 application. (0x800700C1)");
#endif
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 0u);
}

TEST_P(JobTest, CreationTimeIdentifiesTheProcessAndEndsWithIt) {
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

#ifndef _WIN32
// ---- the stand-in's own promises ----

std::u16string with(std::u16string block, const std::string& entry) {
  // Inserted before the closing 0 unit; the member does not care for order.
  block.insert(block.size() - 1, common::utf8_to_utf16(entry) + u'\0');
  return block;
}

std::vector<std::uint32_t> read_pids(const fs::path& file) {
  std::vector<std::uint32_t> pids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (auto pid = common::parse_u32(line)) pids.push_back(*pid);
  }
  return pids;
}

// An ended process whose exit status nobody has collected, still our child.
bool our_zombie(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return state == 'Z' && ppid == ::getpid();
}

// A descriptor this process was handed without close-on-exec (as one the
// broker inherits from whoever started it) stays out of the program.
TEST_P(JobTest, AStartedProgramGetsNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(
      job->get(), {kMember, with(member_env(dir.path(), false, 0), "KX_JOB_MEMBER_FDS=1")});
  ::close(leaked);
  ASSERT_TRUE(started.started()) << started.error.text;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "fds.txt"); }));
  std::ifstream in(dir.path() / "fds.txt");
  std::string fds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fds, "") << "descriptors the program got";
}

// Orphans that left the job's process group end as children of the job's
// creator; counting the job collects them, yet a child that a runner waits
// for keeps its exit status.
TEST_P(JobTest, CountingCollectsEndedOrphansButNoChildARunnerWaitsFor) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto waited = platform::spawn_with_pipes(
      {kx_test::support_program("fake_child").string(), {"exit=7"}, std::nullopt});
  ASSERT_TRUE(waited.ok()) << waited.error().text;
  auto started = platform::start_process_in_job(
      job->get(), {kMember, with(member_env(dir.path(), false, 0), "KX_JOB_MEMBER_ORPHANS=24")});
  ASSERT_TRUE(started.started()) << started.error.text;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "orphans.pid"); }));
  const std::vector<std::uint32_t> orphans = read_pids(dir.path() / "orphans.pid");
  ASSERT_EQ(orphans.size(), 24u);
  const std::uint32_t runner_child = waited->process.pid();
  // Every orphan, and the runner's child, has ended and waits to be collected.
  ASSERT_TRUE(eventually([&] {
    return std::all_of(orphans.begin(), orphans.end(), our_zombie) && our_zombie(runner_child);
  }));

  ASSERT_TRUE(platform::job_active_process_count(job->get()).ok());  // one watchdog poll
  for (std::uint32_t pid : orphans) EXPECT_FALSE(our_zombie(pid)) << pid;
  EXPECT_TRUE(our_zombie(runner_child));
  EXPECT_EQ(waited->process.wait().value(), 7);
}

// Windows cannot tell a job that its keeper is gone; here the next start
// finds out, and reports it rather than dying of SIGPIPE.
TEST_P(JobTest, AStartAfterTheKeeperIsGoneFailsAtAssignment) {
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  const std::uint32_t keeper = platform::job_testing::keeper_pid(job->get());
  ASSERT_NE(keeper, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(keeper), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return our_zombie(keeper); }));
  auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
  EXPECT_EQ(started.step, platform::JobStartStep::Assign);
  EXPECT_EQ(started.error.text, "The pipe has been ended. (0x8007006D)");
  EXPECT_FALSE(fs::exists(dir.path() / "member.pid"));
  EXPECT_EQ(*platform::job_active_process_count(job->get()), 0u);
}

// A process that starts a session of its own leaves the process group; a
// control group still holds it, as a job without breakaway does.
TEST_P(JobTest, AProcessThatStartsASessionStaysInTheJob) {
  if (!GetParam()) {
    GTEST_SKIP() << "the process group alone cannot hold such a process (see platform/job.h)";
  }
  TempDir dir;
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(
      job->get(), {kMember, with(member_env(dir.path(), false, 60000), "KX_JOB_MEMBER_ESCAPEE=1")});
  ASSERT_TRUE(started.started()) << started.error.text;
  const std::uint32_t escapee = wait_for_pid(dir.path() / "escapee.pid");
  ASSERT_NE(escapee, 0u);
  auto ids = platform::job_process_ids(job->get());
  ASSERT_TRUE(ids.ok());
  EXPECT_TRUE(contains(*ids, escapee));
  auto handle = platform::open_process_query_limited(escapee);
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(*platform::process_in_job(*handle, job->get()));
  *handle = {};
  job->reset();
  EXPECT_TRUE(eventually([&] { return !alive(escapee) && !alive(started.pid); }));
}

// Killed, the holder takes even a process that left its group with it.
TEST(Job, KillingTheHolderEndsAProcessThatStartedASession) {
  {
    auto probe = platform::create_kill_on_close_job();
    ASSERT_TRUE(probe.ok());
    if (!platform::job_testing::uses_cgroup(probe->get())) {
      GTEST_SKIP() << "no control group can be made here; the process group alone cannot hold such a process";
    }
  }
  TempDir dir;
  platform::set_env("KX_JOB_MEMBER_ESCAPEE", "1");
  auto holder = platform::spawn_with_pipes({kHolder.string(), {kMember.string(), dir.path().string()}, std::nullopt});
  platform::unset_env("KX_JOB_MEMBER_ESCAPEE");
  ASSERT_TRUE(holder.ok()) << holder.error().text;
  const std::uint32_t escapee = wait_for_pid(dir.path() / "escapee.pid");
  const std::uint32_t member = wait_for_pid(dir.path() / "member.pid");
  ASSERT_TRUE(alive(escapee));
  holder->process.kill_tree(9);
  ASSERT_TRUE(holder->process.wait().ok());
  EXPECT_TRUE(eventually([&] { return !alive(member) && !alive(escapee); }));
}
#endif

}  // namespace
