// Snapshots, writes and restores of single values, their texts, and the
// registry errors they quote.
#include <gtest/gtest.h>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "platform/registry.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace actions {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::reg_testing::Call;
using platform::reg_testing::Fault;
using platform::reg_testing::FaultAction;

const RegistryTarget kIoTarget{"SOFTWARE\\Kx\\App", "Setting"};

class RegistryIoTest : public ::testing::Test {
 protected:
  void put(const RegistryValue& v, const RegistryTarget& t = kIoTarget) {
    ASSERT_TRUE(write_registry_value(t, v).ok());
  }
  RegistrySnapshot snap(const RegistryTarget& t = kIoTarget) {
    auto s = read_registry_value(t);
    EXPECT_TRUE(s.ok()) << s.error().text;
    return s.ok() ? s.value() : RegistrySnapshot{};
  }
  void fail_next(Call call, std::uint32_t code, unsigned nth = 1) {
    ASSERT_TRUE(platform::reg_testing::inject_fault(
                    Fault{call, kIoTarget.subkey, std::nullopt, nth, FaultAction::Fail, code, 0, {}})
                    .ok());
  }

  kx_test::RegSandbox sandbox;
};

TEST_F(RegistryIoTest, SnapshotOfAMissingKeyOrValueDidNotExist) {
  EXPECT_EQ(snap(), RegistrySnapshot{});
  put(registry_dword(1), {kIoTarget.subkey, "Other"});
  EXPECT_EQ(snap(), RegistrySnapshot{});
  EXPECT_EQ(registry_snapshot_json(snap()), "{\"existed\":false}");
}

TEST_F(RegistryIoTest, EachKindIsStoredWithItsExactBytes) {
  const std::string multi[] = {"a", "bc"};
  const std::uint8_t raw[] = {0x00, 0xff, 0x7f};
  struct Case {
    RegistryValue value;
    std::uint32_t typ;
    Bytes bytes;
  };
  const Case cases[] = {
      {registry_sz("abc"), 1, {0x61, 0, 0x62, 0, 0x63, 0, 0, 0}},
      {registry_sz(""), 1, {0, 0}},
      {registry_sz("é€"), 1, {0xe9, 0x00, 0xac, 0x20, 0, 0}},
      {registry_expand_sz("%A%"), 2, {'%', 0, 'A', 0, '%', 0, 0, 0}},
      {registry_dword(1), 4, {1, 0, 0, 0}},
      {registry_dword(4294967295u), 4, {0xff, 0xff, 0xff, 0xff}},
      {registry_qword(0x0102030405060708ull), 11, {8, 7, 6, 5, 4, 3, 2, 1}},
      {registry_multi_sz(multi), 7, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {registry_binary(raw), 3, {0x00, 0xff, 0x7f}},
      {RegistryValue{3, {}}, 3, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.value.typ, c.typ);
    ASSERT_EQ(c.value.bytes, c.bytes);
    put(c.value);
    EXPECT_EQ(snap(), (RegistrySnapshot{true, c.typ, c.bytes}));
    // What the registry itself holds, not only what the snapshot says.
    auto key = platform::reg_open_key(kIoTarget.subkey, platform::RegAccess::Read);
    auto data = platform::reg_query_value_data(key.value, kIoTarget.name, 64);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value.type, c.typ);
    EXPECT_EQ(data.value.bytes, c.bytes);
  }
}

TEST_F(RegistryIoTest, DeletingRemovesTheValueAndAcceptsAbsence) {
  put(registry_dword(7));
  ASSERT_TRUE(write_registry_value(kIoTarget, std::nullopt).ok());
  EXPECT_EQ(snap(), RegistrySnapshot{});
  EXPECT_TRUE(write_registry_value(kIoTarget, std::nullopt).ok());  // value missing
  RegistryTarget no_key{"SOFTWARE\\Kx\\Nowhere", "v"};
  EXPECT_TRUE(write_registry_value(no_key, std::nullopt).ok());   // key missing
  EXPECT_EQ(platform::reg_open_key(no_key.subkey, platform::RegAccess::Read).code,
            platform::kErrorFileNotFound);
}

TEST_F(RegistryIoTest, RestoreDeletesWhatDidNotExistAndRewritesWhatDid) {
  put(registry_sz("new"));
  ASSERT_TRUE(restore_registry_value(kIoTarget, RegistrySnapshot{}).ok());
  EXPECT_EQ(snap(), RegistrySnapshot{});
  // The key the write created stays.
  EXPECT_TRUE(platform::reg_open_key(kIoTarget.subkey, platform::RegAccess::Read).ok());

  RegistrySnapshot old{true, 4, {1, 0, 0, 0}};
  ASSERT_TRUE(restore_registry_value(kIoTarget, old).ok());
  EXPECT_EQ(snap(), old);
}

TEST_F(RegistryIoTest, RegistryErrorsAreQuotedWithTheirDecimalCode) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  struct Case {
    Call call;
    std::uint32_t code;
    std::optional<RegistryValue> write;  // nullopt with `read`: a snapshot
    bool read;
    std::string text;
  };
  const Case cases[] = {
      {Call::Open, 5, std::nullopt, true, "RegOpenKeyEx failed: 5"},
      {Call::QueryInfo, 1234, std::nullopt, true, "RegQueryValueEx(size) failed: 1234"},
      {Call::QueryData, 1016, std::nullopt, true, "RegQueryValueEx(data) failed: 1016"},
      {Call::Create, 5, registry_dword(2), false, "RegCreateKeyEx failed: 5"},
      {Call::SetValue, 4294967295u, registry_dword(2), false, "RegSetValueEx failed: 4294967295"},
      {Call::Open, 1009, std::nullopt, false, "RegOpenKeyEx(write) failed: 1009"},
      {Call::DeleteValue, 5, std::nullopt, false, "RegDeleteValue failed: 5"},
  };
  put(registry_dword(1));
  for (const auto& c : cases) {
    fail_next(c.call, c.code);
    std::string text;
    if (c.read) {
      auto r = read_registry_value(kIoTarget);
      ASSERT_FALSE(r.ok()) << c.text;
      text = r.error().text;
    } else {
      auto w = write_registry_value(kIoTarget, c.write);
      ASSERT_FALSE(w.ok()) << c.text;
      text = w.error().text;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(snap(), (RegistrySnapshot{true, 4, {1, 0, 0, 0}})) << c.text;
  }
}

TEST_F(RegistryIoTest, AValueThatGrowsBetweenTheTwoQueriesFailsTheSnapshot) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  ASSERT_TRUE(platform::reg_testing::inject_fault(Fault{Call::QueryData, kIoTarget.subkey, kIoTarget.name, 1,
                                                        FaultAction::SetBefore, 0, 3, Bytes(9, 1)})
                  .ok());
  auto r = read_registry_value(kIoTarget);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "RegQueryValueEx(data) failed: 234");
}

TEST_F(RegistryIoTest, SnapshotJsonAndLabel) {
  EXPECT_EQ(registry_snapshot_json(RegistrySnapshot{true, 4, {1, 0, 0, 0}}),
            "{\"existed\":true,\"typ\":4,\"bytes_hex\":\"01000000\"}");
  EXPECT_EQ(registry_snapshot_json(RegistrySnapshot{true, 3, {0xAB, 0x0c}}),
            "{\"existed\":true,\"typ\":3,\"bytes_hex\":\"ab0c\"}");
  EXPECT_EQ(registry_snapshot_json(RegistrySnapshot{true, 0, {}}),
            "{\"existed\":true,\"typ\":0,\"bytes_hex\":\"\"}");
  EXPECT_EQ(registry_snapshot_json(RegistrySnapshot{false, 4, {1}}), "{\"existed\":false}");
  EXPECT_EQ(registry_snapshot_json(registry_snapshot_of(registry_sz("abc"))),
            "{\"existed\":true,\"typ\":1,\"bytes_hex\":\"6100620063000000\"}");
  EXPECT_EQ(registry_snapshot_json(registry_snapshot_of(std::nullopt)), "{\"existed\":false}");

  EXPECT_EQ(registry_target_label({"SOFTWARE/Vendor", "Shell"}), "HKLM\\SOFTWARE/Vendor\\Shell");
  EXPECT_EQ(registry_target_label({"\\SOFTWARE\\X\\", ""}), "HKLM\\\\SOFTWARE\\X\\\\");
}

}  // namespace
}  // namespace actions
