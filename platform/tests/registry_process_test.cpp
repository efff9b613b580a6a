// The stand-in's hive shared by real processes: what one writes the others
// see, a crash in the middle of a write leaves the old hive, and concurrent
// writers lose nothing.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(RegistryProcessTest, NotOnWindows) { GTEST_SKIP() << "the hive file shared by processes belongs to the POSIX registry stand-in; Windows keeps its own registry"; }
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "reg_sandbox.h"

extern char** environ;

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Tool {
  pid_t pid = -1;
  std::filesystem::path out;
};

class RegistryProcessTest : public ::testing::Test {
 protected:
  // Starts reg_tool on this test's hive; its standard output goes to a file.
  Tool start(const std::vector<std::string>& args) {
    Tool t;
    t.out = sandbox.dir() / ("out-" + std::to_string(counter_++));
    std::vector<std::string> argv = {KX_SUPPORT_DIR "/reg_tool", sandbox.dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, t.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&t.pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start reg_tool";
    return t;
  }

  // Waits for the tool; its exit status (-1 when it did not exit normally).
  int finish(const Tool& t, std::string* output = nullptr) {
    int status = 0;
    while (waitpid(t.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
      std::ifstream in(t.out);
      std::stringstream ss;
      ss << in.rdbuf();
      *output = ss.str();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int run(const std::vector<std::string>& args, std::string* output = nullptr) {
    return finish(start(args), output);
  }

  kx_test::RegSandbox sandbox;

 private:
  int counter_ = 0;
};

TEST_F(RegistryProcessTest, EachProcessSeesTheOthersWrites) {
  ASSERT_EQ(run({"set", "SOFTWARE\\Kx", "v", "4", "2a000000"}), 0);
  auto key = reg_open_key("software\\kx", RegAccess::ReadSetValue);
  ASSERT_TRUE(key.ok());
  auto v = reg_query_value_data(key.value, "V", 4);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.type, kRegDword);
  EXPECT_EQ(v.value.bytes, (Bytes{0x2a, 0, 0, 0}));

  // This process keeps the hive it parsed; a write by another process, even
  // one that leaves the file's size as it was, must still be seen.
  for (const char* data : {"2b000000", "2c000000"}) {
    ASSERT_EQ(run({"set", "SOFTWARE\\Kx", "v", "4", data}), 0);
    auto again = reg_query_value_data(key.value, "V", 4);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value.bytes[0], data[1] == 'b' ? 0x2b : 0x2c);
  }

  ASSERT_EQ(reg_delete_value(key.value, "v"), kErrorSuccess);
  std::string out;
  ASSERT_EQ(run({"get", "SOFTWARE\\Kx", "v"}, &out), 0);
  EXPECT_EQ(out, "missing\n");
}

TEST_F(RegistryProcessTest, ACrashBeforeTheNewHiveIsInPlaceLeavesTheOldOne) {
  ASSERT_EQ(run({"set", "SOFTWARE\\Kx", "v", "4", "01000000"}), 0);
  ASSERT_TRUE(reg_testing::inject_fault({reg_testing::Call::SetValue, "SOFTWARE\\Kx", "v", 1,
                                         reg_testing::FaultAction::Crash, 0, 0, {}})
                  .ok());
  EXPECT_EQ(run({"set", "SOFTWARE\\Kx", "v", "4", "02000000"}), 86);  // died mid-write

  std::string out;
  ASSERT_EQ(run({"get", "SOFTWARE\\Kx", "v"}, &out), 0);
  EXPECT_EQ(out, "4 01000000\n");
  // The dead writer's lock is gone and its leftover file does not matter.
  ASSERT_EQ(run({"set", "SOFTWARE\\Kx", "v", "4", "03000000"}), 0);
  ASSERT_EQ(run({"get", "SOFTWARE\\Kx", "v"}, &out), 0);
  EXPECT_EQ(out, "4 03000000\n");
}

TEST_F(RegistryProcessTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kEach = 60;
  Tool a = start({"fill", "SOFTWARE\\Kx\\Shared", "a", std::to_string(kEach)});
  Tool b = start({"fill", "SOFTWARE\\KX\\SHARED", "b", std::to_string(kEach)});
  ASSERT_EQ(finish(a), 0);
  ASSERT_EQ(finish(b), 0);

  auto key = reg_open_key("SOFTWARE\\Kx\\Shared", RegAccess::Read);
  ASSERT_TRUE(key.ok());
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      auto v = reg_query_value_data(key.value, name, 4);
      ASSERT_TRUE(v.ok()) << name << " lost: " << v.code;
      EXPECT_EQ(v.value.bytes, (Bytes{static_cast<std::uint8_t>(i), 0, 0, 0})) << name;
    }
  }
}

TEST_F(RegistryProcessTest, ReadersNeverSeeAHalfWrittenValue) {
  Tool writer = start({"flip", "SOFTWARE\\Kx", "big", "40", "65536"});
  Tool reader = start({"watch", "SOFTWARE\\Kx", "big", "200", "65536"});
  std::string out;
  EXPECT_EQ(finish(reader, &out), 0) << out;
  EXPECT_EQ(finish(writer, &out), 0) << out;
}

}  // namespace
}  // namespace platform
#endif  // _WIN32
