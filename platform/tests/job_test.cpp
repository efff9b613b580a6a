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
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

#include "common/env_block.h"
#include "common/text.h"
#include "job_fixture.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/protected_dir.h"
#include "support_program.h"
#include "test_platform.h"

namespace {

using namespace kx_job_test;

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

// A held program runs from its descriptor: a program renamed into its place
// after it was opened is not what starts, and the descriptor it was started
// from is not handed on.
TEST_P(JobTest, AHeldProgramRunsWhateverIsRenamedIntoItsPlace) {
  TempDir dir;
  const fs::path folder = dir.path() / "staging";
  ASSERT_TRUE(platform::ensure_protected_dir(folder).ok());
  const fs::path staged = folder / "staged installer";
  fs::copy_file(kMember, staged);
  fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write);
  auto held = platform::open_file_in_protected_dir(folder, "staged installer");
  ASSERT_TRUE(held.ok()) << held.error().text;
  const fs::path swapped = dir.path() / "swapped";
  std::ofstream(swapped) << "#!/bin/sh\necho swapped > '" << (dir.path() / "member.pid").string() << "'\n";
  fs::permissions(swapped, fs::perms::owner_all);
  fs::rename(swapped, staged);

  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok());
  auto started = platform::start_process_in_job(
      job->get(), {staged, with(member_env(dir.path(), false, 0), "KX_JOB_MEMBER_FDS=1"), &*held});
  ASSERT_TRUE(started.started()) << started.error.text;
  EXPECT_EQ(wait_for_pid(dir.path() / "member.pid"), started.pid);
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
  if (!jobs_get_control_groups()) {
    GTEST_SKIP() << "no control group can be made here; the process group alone cannot hold such a process";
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

// A process of this test's own with the id `pid` (which must be free),
// leading a session of its own when `own_session`; 0, with the reason in
// `why`, where this process may not choose a child's id (that takes the right
// to restore processes, CAP_CHECKPOINT_RESTORE).
pid_t start_with_id(pid_t pid, bool own_session, std::string& why) {
  // The system's clone_args, as far as the ids to give (Linux 5.5).
  struct CloneArgs {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size;
  } args{};
  pid_t wanted = pid;
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  args.set_tid_size = 1;
  const long child = ::syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) {
    // Nothing of this process's: a job's handle held here would keep the job.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    if (own_session) ::setsid();
    for (;;) ::pause();
  }
  if (child < 0) {
    why = std::strerror(errno);
    return 0;
  }
  // Its session, and so its group, is its own once it has run that far.
  EXPECT_TRUE(!own_session || eventually([&] {
    auto st = process_state(static_cast<std::uint32_t>(child));
    return st && st->group == child;
  }));
  return static_cast<pid_t>(child);
}

void end_started(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool gone(std::uint32_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Once the first process of the job's group and every other of that group
// have ended, the group's id is free; a stranger that leads a session under
// it is no part of the job: not counted, not listed, and neither ending the
// job's processes nor closing the job touches it.
TEST_P(JobTest, AProcessThatTakesTheGroupsIdIsNotEndedWithTheJob) {
  for (const bool closing : {false, true}) {
    TempDir dir;
    auto job = platform::create_kill_on_close_job();
    ASSERT_TRUE(job.ok());
    auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 0)});
    ASSERT_TRUE(started.started()) << started.error.text;
    // Ended, and collected by the count.
    ASSERT_TRUE(eventually([&] { return *platform::job_active_process_count(job->get()) == 0 && gone(started.pid); }));
    std::string why;
    const pid_t stranger = start_with_id(static_cast<pid_t>(started.pid), true, why);
    if (stranger == 0) GTEST_SKIP() << "this process may not choose a child's id: " << why;
    // Neither counted nor listed nor taken for a member.
    EXPECT_EQ(*platform::job_active_process_count(job->get()), 0u);
    EXPECT_FALSE(contains(*platform::job_process_ids(job->get()), static_cast<std::uint32_t>(stranger)));
    auto handle = platform::open_process_query_limited(static_cast<std::uint32_t>(stranger));
    ASSERT_TRUE(handle.ok());
    EXPECT_FALSE(*platform::process_in_job(*handle, job->get()));
    if (closing) {
      job->reset();
    } else {
      ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
    }
    EXPECT_FALSE(killed(stranger)) << (closing ? "closing the job" : "ending its processes");
    end_started(stranger);
  }
}

// A process that takes the id of one the job started is another process: its
// creation time is not the one recorded, and a handle of the first never
// takes it for that member. (Start times step by 10 ms, so many rounds.)
TEST_P(JobTest, AProcessThatTakesAMembersIdIsNotThatMember) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    auto job = platform::create_kill_on_close_job();
    ASSERT_TRUE(job.ok());
    auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
    ASSERT_TRUE(started.started()) << started.error.text;
    auto first = platform::open_process_query_limited(started.pid);
    ASSERT_TRUE(first.ok());
    const platform::FileTimeValue recorded = *platform::process_creation_filetime(*first);
    ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
    ASSERT_TRUE(eventually([&] { return gone(started.pid); }));
    std::string why;
    const pid_t again = start_with_id(static_cast<pid_t>(started.pid), false, why);
    if (again == 0) GTEST_SKIP() << "this process may not choose a child's id: " << why;
    auto second = platform::open_process_query_limited(started.pid);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*platform::process_creation_filetime(*second), recorded) << round;
    EXPECT_EQ(*platform::process_creation_filetime(*first), recorded) << round;
    EXPECT_FALSE(*platform::process_in_job(*first, job->get())) << round;
    EXPECT_FALSE(*platform::process_in_job(*second, job->get())) << round;
    end_started(again);
  }
}

// What the job kills it collects: none of its processes stays a zombie until
// some later count.
TEST_P(JobTest, TheProcessesItEndsAreCollected) {
  for (const bool closing : {false, true}) {
    TempDir dir;
    auto job = platform::create_kill_on_close_job();
    ASSERT_TRUE(job.ok());
    auto started = platform::start_process_in_job(job->get(), {kMember, member_env(dir.path(), false, 60000)});
    ASSERT_TRUE(started.started()) << started.error.text;
    if (closing) {
      job->reset();
    } else {
      ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
    }
    EXPECT_TRUE(eventually([&] { return !alive(started.pid); }));
    EXPECT_FALSE(our_zombie(started.pid)) << (closing ? "closing the job" : "ending its processes");
  }
}

// Another account (nobody) after what a job's control group holds, as one
// that wants the job kept alive would be: it opens the group's folder, to
// lock it once the job's owners are gone, and reads what lies inside. It
// tells one byte: 'x' when it could not become that account, 'n' when it
// opened nothing, 'i' when it opened only files inside, 'o' when it opened
// the folder; after 'o', 'l' once it holds the folder's lock. It keeps what
// it holds until it is killed, at the latest when this record ends.
class Stranger {
 public:
  explicit Stranger(const std::string& group) {
    const std::string inside[] = {group + "/cgroup.procs", group + "/cgroup.events", group + "/cgroup.kill"};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of this process's own comes along, its jobs' locks least.
      ::dup2(report[1], 3);
      ::syscall(SYS_close_range, 4U, ~0U, 0U);
      auto tell = [](char c) { (void)!::write(3, &c, 1); };
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        tell('x');
        ::_exit(0);
      }
      char reached = 'n';
      for (const std::string& file : inside) {
        if (::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0) reached = 'i';
      }
      const int folder = ::open(group.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        tell('o');
        if (::flock(folder, LOCK_SH) == 0) tell('l');
      } else {
        tell(reached);
      }
      for (;;) ::pause();
    }
    ::close(report[1]);
    reports_ = report[0];
  }
  ~Stranger() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reports_ >= 0) ::close(reports_);
  }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;

  // Its next report; 0 when it has none.
  char next() {
    char c = 0;
    return reports_ >= 0 && ::read(reports_, &c, 1) == 1 ? c : 0;
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
};

// A job whose keeper and creator were both killed leaves its control group,
// and the processes in it, behind; the next job created beside it ends them
// and removes the group, whatever another account does to keep it.
TEST(Job, AGroupWhoseKeeperAndCreatorDiedIsRemovedAtTheNextStart) {
  if (!jobs_get_control_groups()) {
    GTEST_SKIP() << "no control group can be made here; the keeper alone ends a process group";
  }
  for (const bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "another account tries to hold the job" : "nobody else about");
    TempDir dir;
    auto holder = platform::spawn_with_pipes({kHolder.string(), {kMember.string(), dir.path().string()}, std::nullopt});
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    // The lines before it are the job's log.
    std::string line;
    do {
      line = read_line(holder->stdout_pipe);
    } while (!line.empty() && line.rfind("started ", 0) != 0);
    std::istringstream words(line);
    std::string started_word, keeper_word, group_word, group;
    pid_t member = 0;
    pid_t keeper = 0;
    words >> started_word >> member >> keeper_word >> keeper >> group_word >> group;
    ASSERT_FALSE(group.empty()) << line;

    std::optional<Stranger> other;
    char reached = 'n';
    if (stranger) {
      reached = other.emplace(group).next();
      if (reached == 'x') GTEST_SKIP() << "this process cannot become another account";
      EXPECT_EQ(reached, 'n') << "another account opened " << (reached == 'o' ? "the group's folder" : "its files");
    }

    // The keeper first: nothing is left to end the job.
    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !alive(static_cast<std::uint32_t>(keeper)); }));
    ASSERT_EQ(::kill(static_cast<pid_t>(holder->process.pid()), SIGKILL), 0);
    ASSERT_TRUE(holder->process.wait().ok());
    ASSERT_TRUE(alive(static_cast<std::uint32_t>(member)));
    ASSERT_TRUE(fs::exists(group));
    // One that could open the folder takes the lock as the owners let it go.
    if (reached == 'o') {
      EXPECT_EQ(other->next(), 'l');
    }

    EXPECT_TRUE(eventually([&] {
      (void)platform::create_kill_on_close_job();
      return !alive(static_cast<std::uint32_t>(member)) && !fs::exists(group);
    }));
  }
}
#endif

}  // namespace
