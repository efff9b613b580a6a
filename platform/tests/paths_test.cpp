// The folders a program sees, checked by running a copy of a small program
// from folders of its own, with environments of our choosing.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(PathsTest, NotOnWindows) { GTEST_SKIP() << "these cases start the program with posix_spawn and check the stand-in machine folder beside it, which Windows does not have"; }
#else
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Output = std::map<std::string, std::string>;

// Runs `program` with exactly `env` and returns its "name=value" lines.
Output run(const fs::path& program, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string prog = program.string();
  std::vector<char*> argv{prog.data(), nullptr};
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(rc, 0) << "cannot start " << prog;
  if (rc != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << prog << " status " << status;
  Output out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

class PathsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kx paths " + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "copy of programs");
    program_ = root_ / "copy of programs" / "print_paths";
    fs::copy_file(fs::path(KX_SUPPORT_DIR) / "print_paths", program_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path program_;
};

TEST_F(PathsTest, CopiedProgramGetsAMachineOfItsOwnBesideIt) {
  const fs::path dir = program_.parent_path();
  ASSERT_FALSE(fs::exists(dir / "machine"));
  Output out = run(program_, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(out["executable_path"], program_.string());
  EXPECT_EQ(out["executable_dir"], dir.string());
  EXPECT_EQ(out["machine_dir"], (dir / "machine").string());
  EXPECT_EQ(out["program_data_dir"], (dir / "machine" / "ProgramData").string());
  EXPECT_EQ(out["local_app_data_dir"], (dir / "machine" / "LocalAppData").string());
  EXPECT_EQ(out["temp_dir"], (dir / "machine" / "Temp").string());
  for (const char* sub : {"", "ProgramData", "LocalAppData", "Temp"}) {
    EXPECT_TRUE(fs::is_directory(dir / "machine" / sub)) << sub;
  }
}

TEST_F(PathsTest, ProgramStartedThroughALinkUsesTheMachineBesideTheRealFile) {
  fs::create_directories(root_ / "elsewhere");
  const fs::path link = root_ / "elsewhere" / "linked";
  fs::create_symlink(program_, link);
  Output out = run(link, {});
  EXPECT_EQ(out["executable_path"], program_.string());
  EXPECT_EQ(out["machine_dir"], (program_.parent_path() / "machine").string());
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "machine"));
}

TEST_F(PathsTest, TwoCopiesDoNotShareAMachine) {
  fs::create_directories(root_ / "second");
  const fs::path second = root_ / "second" / "print_paths";
  fs::copy_file(program_, second);
  Output a = run(program_, {});
  Output b = run(second, {});
  EXPECT_EQ(b["machine_dir"], (root_ / "second" / "machine").string());
  EXPECT_NE(a["machine_dir"], b["machine_dir"]);
}

TEST_F(PathsTest, EnvironmentNamesTheFoldersWhenSetAndNotEmpty) {
  const fs::path machine = program_.parent_path() / "machine";
  struct Case {
    std::vector<std::string> env;
    std::string program_data, local_app_data, temp;
  };
  const Case cases[] = {
      {{"ProgramData=/srv/pd", "LOCALAPPDATA=/home/u/la", "TMP=/t/tmp", "TEMP=/t/temp"},
       "/srv/pd", "/home/u/la", "/t/tmp"},
      {{"TMP=", "TEMP=/t/temp"}, (machine / "ProgramData").string(), (machine / "LocalAppData").string(), "/t/temp"},
      {{"ProgramData=", "LOCALAPPDATA=", "TMP=", "TEMP="},
       (machine / "ProgramData").string(), (machine / "LocalAppData").string(), (machine / "Temp").string()},
      // Names are exact: other spellings and the usual Unix variable do not count.
      {{"PROGRAMDATA=/x", "LocalAppData=/y", "TMPDIR=/z"},
       (machine / "ProgramData").string(), (machine / "LocalAppData").string(), (machine / "Temp").string()},
      // A value that is not UTF-8 still names a folder on this system.
      {{"TMP=/t/\xff\xfe"}, (machine / "ProgramData").string(), (machine / "LocalAppData").string(), "/t/\xff\xfe"},
  };
  for (const auto& c : cases) {
    Output out = run(program_, c.env);
    EXPECT_EQ(out["program_data_dir"], c.program_data) << testing::PrintToString(c.env);
    EXPECT_EQ(out["local_app_data_dir"], c.local_app_data) << testing::PrintToString(c.env);
    EXPECT_EQ(out["temp_dir"], c.temp) << testing::PrintToString(c.env);
  }
  EXPECT_FALSE(fs::exists("/t/tmp"));  // an overriding folder is used as given, not created
}

TEST(PathsInProcess, ExecutablePathIsThisTestProgram) {
  const fs::path expected = fs::path(KX_SUPPORT_DIR).parent_path() / "tests" / "kx_platform_tests";
  EXPECT_TRUE(executable_path().is_absolute());
  EXPECT_TRUE(fs::equivalent(executable_path(), expected)) << executable_path();
  EXPECT_EQ(executable_dir(), executable_path().parent_path());
}

}  // namespace
}  // namespace platform
#endif  // _WIN32
