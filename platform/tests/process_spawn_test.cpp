// Child processes on the POSIX implementation, with real programs.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(Spawn, PosixCasesNotOnWindows) { GTEST_SKIP() << "these cases start sh and sleep and search PATH the POSIX way; Windows children are covered through fake_child"; }
#else
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/env.h"
#include "platform/process.h"
#include "posix/program_search.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(PipeReader& pipe) {
  std::string out;
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    auto n = pipe.read(buf);
    if (!n.ok() || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(Spawn, PipesAndExitCode) {
  auto child = spawn_with_pipes({"sh", {"-c", "printf 'to out'; printf 'to err' >&2; exit 7"}, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(read_all(child->stdout_pipe), "to out");
  EXPECT_EQ(read_all(child->stderr_pipe), "to err");
  EXPECT_EQ(child->process.wait().value(), 7);
}

TEST(Spawn, PathEnvReachesTheChild) {
  auto child = spawn_with_pipes({"sh", {"-c", "printf %s \"$PATH\""}, std::string("/first:/usr/bin:/bin")});
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(read_all(child->stdout_pipe), "/first:/usr/bin:/bin");
  EXPECT_EQ(child->process.wait().value(), 0);
}

TEST(Spawn, RunningChildIsKilledWithTheGivenCode) {
  auto child = spawn_with_pipes({"sleep", {"60"}, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error().text;
  auto status = child->process.try_wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  child->process.kill_tree(1);
  EXPECT_EQ(child->process.wait().value(), 1);
  EXPECT_EQ(read_all(child->stdout_pipe), "");
}

TEST(Spawn, FailuresBeforeAndAtExec) {
  auto missing = spawn_with_pipes({"kx-no-such-program", {}, std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "program not found");
  auto bad_path = spawn_with_pipes({"/nonexistent/tool", {}, std::nullopt});
  ASSERT_FALSE(bad_path.ok());
  EXPECT_TRUE(bad_path.error().text.ends_with("(os error 2)")) << bad_path.error().text;
}

class ProgramSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx-search-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path tool(const fs::path& at, bool executable = true) {
    std::ofstream(at) << "#!/bin/sh\n";
    if (executable) fs::permissions(at, fs::perms::owner_all);
    return at;
  }
  fs::path dir_;
};

TEST_F(ProgramSearchTest, FindsByNameInOrder) {
  std::string a = (dir_ / "a").string();
  std::string b = (dir_ / "b").string();
  tool(dir_ / "b" / "tool");
  EXPECT_EQ(posix::find_program("tool", a + ":" + b), (dir_ / "b" / "tool").string());
  tool(dir_ / "a" / "tool");
  EXPECT_EQ(posix::find_program("tool", a + ":" + b), (dir_ / "a" / "tool").string());
  // Windows-style names find the Linux program.
  EXPECT_EQ(posix::find_program("tool.exe", b), (dir_ / "b" / "tool").string());
  EXPECT_EQ(posix::find_program("TOOL.EXE", b), std::nullopt);
  EXPECT_EQ(posix::find_program("sh", std::nullopt).has_value(), true) << "the caller's PATH follows";
  EXPECT_EQ(posix::find_program("./tool", std::nullopt), "./tool");
}

TEST_F(ProgramSearchTest, SkipsWhatCannotRun) {
  tool(dir_ / "a" / "data", false);
  fs::create_directories(dir_ / "a" / "folder");
  EXPECT_EQ(posix::find_program("data", (dir_ / "a").string()), std::nullopt);
  EXPECT_EQ(posix::find_program("folder", (dir_ / "a").string()), std::nullopt);
  EXPECT_EQ(posix::find_program("", (dir_ / "a").string()), std::nullopt);
}

}  // namespace
}  // namespace platform
#endif  // _WIN32
