// The stand-in's planned faults: which call they hit, what they do, and that
// each fires once.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reg_testing::Call;
using reg_testing::Fault;
using reg_testing::FaultAction;

class RegistryFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_SKIP_ON_WINDOWS("planned registry faults");
    auto key = reg_create_key("SOFTWARE\\Kx", RegAccess::ReadSetValue);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(reg_set_value(key.value, "v", kRegDword, Bytes{1, 0, 0, 0}), kErrorSuccess);
  }

  RegKey open(RegAccess access = RegAccess::ReadSetValue) {
    return std::move(reg_open_key("SOFTWARE\\Kx", access).value);
  }

  void plan(Fault f) { ASSERT_TRUE(reg_testing::inject_fault(f).ok()); }

  kx_test::RegSandbox sandbox;
};

TEST_F(RegistryFaultTest, AFailureHitsTheNthMatchingCallOnce) {
  plan(Fault{Call::QueryInfo, "software\\KX", "V", 2, FaultAction::Fail, 1234, 0, {}});
  RegKey key = open();
  EXPECT_EQ(reg_query_value_info(key, "other").code, kErrorFileNotFound);  // other name: not counted
  EXPECT_TRUE(reg_query_value_info(key, "v").ok());                        // first match
  EXPECT_EQ(reg_query_value_info(key, "v").code, 1234u);                   // second match fires
  EXPECT_TRUE(reg_query_value_info(key, "v").ok());                        // consumed
  EXPECT_EQ(reg_testing::clear_faults().value(), 0u);
}

TEST_F(RegistryFaultTest, AFailedCallHasNoEffect) {
  plan(Fault{Call::SetValue, "SOFTWARE\\Kx", std::nullopt, 1, FaultAction::Fail, 5, 0, {}});
  RegKey key = open();
  EXPECT_EQ(reg_set_value(key, "v", kRegDword, Bytes{9, 0, 0, 0}), 5u);
  EXPECT_EQ(reg_query_value_data(key, "v", 4).value.bytes, (Bytes{1, 0, 0, 0}));
}

TEST_F(RegistryFaultTest, FaultsForOtherKeysOrCallsDoNotFire) {
  plan(Fault{Call::Open, "SOFTWARE\\Elsewhere", std::nullopt, 1, FaultAction::Fail, 5, 0, {}});
  plan(Fault{Call::Create, "SOFTWARE\\Kx", std::nullopt, 1, FaultAction::Fail, 5, 0, {}});
  EXPECT_TRUE(reg_open_key("SOFTWARE\\Kx", RegAccess::Read).ok());
  EXPECT_EQ(reg_create_key("SOFTWARE\\KX\\", RegAccess::Read).code, 5u);
  EXPECT_EQ(reg_testing::clear_faults().value(), 1u);
  EXPECT_TRUE(reg_open_key("SOFTWARE\\Elsewhere", RegAccess::Read).code == kErrorFileNotFound);
}

TEST_F(RegistryFaultTest, AnotherWriterCanChangeTheValueAroundACall) {
  // After a write: the next read sees the other writer's value.
  plan(Fault{Call::SetValue, "SOFTWARE\\Kx", std::nullopt, 1, FaultAction::SetAfter, 0, kRegSz, {'x', 0, 0, 0}});
  RegKey key = open();
  ASSERT_EQ(reg_set_value(key, "v", kRegDword, Bytes{2, 0, 0, 0}), kErrorSuccess);
  auto now = reg_query_value_data(key, "v", 16);
  EXPECT_EQ(now.value.type, kRegSz);
  EXPECT_EQ(now.value.bytes, (Bytes{'x', 0, 0, 0}));

  // Between the size and the data query: the value grows.
  plan(Fault{Call::QueryData, "SOFTWARE\\Kx", "v", 1, FaultAction::SetBefore, 0, kRegBinary, Bytes(10, 7)});
  auto info = reg_query_value_info(key, "v");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(reg_query_value_data(key, "v", info.value.size).code, kErrorMoreData);

  // Just before a read: the value is gone.
  plan(Fault{Call::QueryInfo, "SOFTWARE\\Kx", "v", 1, FaultAction::DeleteBefore, 0, 0, {}});
  EXPECT_EQ(reg_query_value_info(key, "v").code, kErrorFileNotFound);
}

TEST_F(RegistryFaultTest, FaultsAreSharedThroughTheFaultFile) {
  plan(Fault{Call::DeleteValue, "SOFTWARE\\Kx", "a \"quoted\"\nname", 3, FaultAction::Fail, 87, 0, {}});
  std::ifstream in(sandbox.dir() / "test-faults.jsonl");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "{\"call\":\"delete_value\",\"key\":\"SOFTWARE\\\\Kx\",\"name\":\"a \\\"quoted\\\"\\nname\","
            "\"nth\":3,\"action\":\"fail\",\"code\":87,\"type\":0,\"data\":\"\"}");
  EXPECT_EQ(reg_testing::clear_faults().value(), 1u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.dir() / "test-faults.jsonl"));
}

TEST_F(RegistryFaultTest, AnUnreadableFaultFileFailsCallsRatherThanBeingIgnored) {
  std::ofstream(sandbox.dir() / "test-faults.jsonl") << "{\"call\":\"open\"}\n";
  EXPECT_EQ(reg_open_key("SOFTWARE\\Kx", RegAccess::Read).code, kErrorBadDb);
}

}  // namespace
}  // namespace platform
