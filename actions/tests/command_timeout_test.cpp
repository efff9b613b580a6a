#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "actions/command.h"
#include "platform/env.h"

namespace actions {
namespace {

class CommandTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = platform::get_env(kVar); }
  void TearDown() override {
    if (saved_) platform::set_env(kVar, *saved_); else platform::unset_env(kVar);
  }
  static constexpr const char* kVar = "AGENT_CMD_TIMEOUT_SECS";
  std::optional<std::string> saved_;
};

TEST_F(CommandTimeoutTest, ReadsTheVariableStrictly) {
  struct Case {
    std::string value;
    std::uint64_t secs;
  };
  const Case cases[] = {
      {"30", 30},
      {"+30", 30},
      {"18446744073709551615", 18446744073709551615ull},
      {"1", 1},
      {" 30", 55},
      {"30 ", 55},
      {"30s", 55},
      {"-5", 55},
      {"+", 55},
      {"-", 55},
      {"++3", 55},
      {"0", 55},
      {"+0", 55},
      {"", 55},
      {"18446744073709551616", 55},
      {"\xff" "30", 55},  // not valid Unicode
  };
  for (const Case& c : cases) {
    platform::set_env(kVar, c.value);
    EXPECT_EQ(command_timeout_secs(), c.secs) << "value '" << c.value << "'";
  }
  platform::unset_env(kVar);
  EXPECT_EQ(command_timeout_secs(), 55u);
}

TEST_F(CommandTimeoutTest, DefaultFormReadsTheVariableOnEveryCall) {
#ifdef _WIN32
  const std::string child = std::string(KX_SUPPORT_DIR) + "/fake_child.exe";
#else
  const std::string child = std::string(KX_SUPPORT_DIR) + "/fake_child";
#endif
  platform::set_env(kVar, "1");
  auto r = run_command_default_timeout(child, {"sleep-ms=60000"});
  EXPECT_EQ(r.stderr_text, "command timed out after 1s and was killed\n");
  platform::set_env(kVar, "30");
  EXPECT_TRUE(run_command_default_timeout(child, {"exit=0"}).ok);
  EXPECT_FALSE(run_command_default_timeout(child, {"exit=3010"}).ok);
}

}  // namespace
}  // namespace actions
