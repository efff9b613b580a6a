// The guarded change: scope refusals and their order, verified writes and
// deletions, and the automatic roll-back when the read-back fails or differs.
#include <gtest/gtest.h>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "platform/registry.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace actions {
namespace {

using platform::reg_testing::Call;
using platform::reg_testing::Fault;
using platform::reg_testing::FaultAction;

const RegistryTarget kTarget{"SOFTWARE\\Kx\\App", "Setting"};
const std::string kLabel = "HKLM\\SOFTWARE\\Kx\\App\\Setting";

template <typename T>
const T& as(const RegistryChangeOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<T>(o)) << "outcome index " << o.index();
  static const T empty{};
  return std::holds_alternative<T>(o) ? std::get<T>(o) : empty;
}

class RegistryChangeTest : public ::testing::Test {
 protected:
  void put(const RegistryValue& v) { ASSERT_TRUE(write_registry_value(kTarget, v).ok()); }
  RegistrySnapshot snap(const RegistryTarget& t = kTarget) {
    auto s = read_registry_value(t);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s.value() : RegistrySnapshot{};
  }
  void plan(Call call, unsigned nth, FaultAction action, std::uint32_t code = 0,
            std::optional<RegistryValue> v = std::nullopt, std::string subkey = kTarget.subkey) {
    Fault f{call, std::move(subkey), kTarget.name, nth, action, code, 0, {}};
    if (v) {
      f.type = v->typ;
      f.data = v->bytes;
    }
    ASSERT_TRUE(platform::reg_testing::inject_fault(f).ok());
  }
  std::size_t unfired() { return platform::reg_testing::clear_faults().value(); }

  kx_test::RegSandbox sandbox;
};

TEST_F(RegistryChangeTest, OutOfScopeTargetsAreRefusedInOrderWithoutTouchingTheRegistry) {
  struct Case {
    std::string subkey, name, text;
  };
  const Case cases[] = {
      {"", "v", "refused: empty registry subkey"},
      {"\\/\\//", "v", "refused: empty registry subkey"},
      {"*", "v", "refused: wildcard registry targets are not allowed"},
      {"\\*\\", "v", "refused: wildcard registry targets are not allowed"},
      {"SOFTWARE\\Vendor?", "v", "refused: wildcard registry targets are not allowed"},
      {"SYSTEM\\*", "v", "refused: wildcard registry targets are not allowed"},
      {"/SYSTEM/CurrentControlSet", "v", "refused: HKLM\\system is system-critical and out of scope"},
      {"Security", "v", "refused: HKLM\\security is system-critical and out of scope"},
      {"SAM\\SAM", "v", "refused: HKLM\\sam is system-critical and out of scope"},
      {"hardware\\", "v", "refused: HKLM\\hardware is system-critical and out of scope"},
      {"BCD00000000\\Objects", "v", "refused: HKLM\\bcd00000000 is system-critical and out of scope"},
      {"COMPONENTS", "v", "refused: HKLM\\components is system-critical and out of scope"},
      {"SYSTEM\\Winlogon", "Shell", "refused: HKLM\\system is system-critical and out of scope"},
      {"*\\Winlogon", "Shell", "refused: wildcard registry targets are not allowed"},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell",
       "refused: Winlogon\\Shell is boot-critical"},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "USERINIT",
       "refused: Winlogon\\USERINIT is boot-critical"},
      {"SOFTWARE/MyWINLOGONTool", "shell", "refused: Winlogon\\shell is boot-critical"},
  };
  for (const auto& c : cases) {
#ifndef _WIN32
    // A planned failure on the target's key would show any registry call.
    plan(Call::Open, 1, FaultAction::Fail, 5, std::nullopt, c.subkey.empty() ? "SOFTWARE" : c.subkey);
#endif
    auto outcome = apply_registry_change({c.subkey, c.name}, registry_dword(1));
    EXPECT_EQ(as<RegistryRefused>(outcome).text, c.text) << c.subkey;
#ifndef _WIN32
    EXPECT_EQ(unfired(), 1u) << c.subkey;
#endif
  }
}

TEST_F(RegistryChangeTest, LookAlikesOfProtectedNamesPassTheChecks) {
  const RegistryTarget allowed[] = {
      {"Software\\Kx", "v"},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "ShellX"},
      {"SOFTWARE\\Kx\\Shell", "Shell"},
      {"SOFTWARE\\Kx\\App", "Userinit"},
  };
  for (const auto& t : allowed) {
    auto outcome = apply_registry_change(t, registry_dword(1));
    EXPECT_TRUE(std::holds_alternative<RegistryApplied>(outcome)) << registry_target_label(t);
  }
  // Not refused, so the registry itself answers: no new first-level key.
  KX_SKIP_UNDER_WINE("key security descriptors are not enforced");
  auto outcome = apply_registry_change({"SystemX", "v"}, registry_dword(1));
  EXPECT_EQ(as<RegistryFailed>(outcome).text, "apply HKLM\\SystemX\\v: RegCreateKeyEx failed: 5");
}

TEST_F(RegistryChangeTest, TheSubkeyIsUsedExactlyAsGiven) {
  auto outcome = apply_registry_change({"SOFTWARE\\Kx/Sub", "v"}, registry_dword(1));
  ASSERT_TRUE(std::holds_alternative<RegistryApplied>(outcome));
  EXPECT_EQ(snap({"SOFTWARE\\Kx/Sub", "v"}), registry_snapshot_of(registry_dword(1)));
  EXPECT_EQ(snap({"SOFTWARE\\Kx\\Sub", "v"}), RegistrySnapshot{});

  // The comparison form is software\vendor, but "/" is part of a key name,
  // so this is a new first-level key, which the root refuses.
  KX_SKIP_UNDER_WINE("key security descriptors are not enforced");
  outcome = apply_registry_change({"SOFTWARE/Vendor", "v"}, registry_dword(1));
  EXPECT_EQ(as<RegistryFailed>(outcome).text, "apply HKLM\\SOFTWARE/Vendor\\v: RegCreateKeyEx failed: 5");
}

TEST_F(RegistryChangeTest, AVerifiedWriteReportsThePriorState) {
  auto first = apply_registry_change(kTarget, registry_dword(1));
  EXPECT_EQ(as<RegistryApplied>(first).before, RegistrySnapshot{});
  EXPECT_TRUE(as<RegistryApplied>(first).verified);

  auto second = apply_registry_change(kTarget, registry_sz("abc"));
  EXPECT_EQ(registry_snapshot_json(as<RegistryApplied>(second).before),
            "{\"existed\":true,\"typ\":4,\"bytes_hex\":\"01000000\"}");
  EXPECT_EQ(snap(), registry_snapshot_of(registry_sz("abc")));

  // The same value again is written again.
  KX_SKIP_ON_WINDOWS("planned registry faults count the calls");
  plan(Call::SetValue, 2, FaultAction::Fail, 99);
  auto again = apply_registry_change(kTarget, registry_sz("abc"));
  EXPECT_TRUE(std::holds_alternative<RegistryApplied>(again));
  EXPECT_EQ(unfired(), 1u);  // one set call, not two
}

TEST_F(RegistryChangeTest, DeletionsAreVerifiedAndAbsenceIsFine) {
  put(registry_dword(3));
  auto outcome = apply_registry_change(kTarget, std::nullopt);
  EXPECT_EQ(as<RegistryApplied>(outcome).before, registry_snapshot_of(registry_dword(3)));
  EXPECT_EQ(snap(), RegistrySnapshot{});

  outcome = apply_registry_change(kTarget, std::nullopt);
  EXPECT_EQ(registry_snapshot_json(as<RegistryApplied>(outcome).before), "{\"existed\":false}");
  outcome = apply_registry_change({"SOFTWARE\\Kx\\Nowhere", "v"}, std::nullopt);
  EXPECT_EQ(registry_snapshot_json(as<RegistryApplied>(outcome).before), "{\"existed\":false}");
}

TEST_F(RegistryChangeTest, AMismatchedReadBackRestoresThePriorValue) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::SetValue, 1, FaultAction::SetAfter, 0, registry_dword(666));  // another writer
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryRolledBack>(outcome).text,
            "post-change verification failed for " + kLabel + "; auto-rolled-back (restored)");
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(1)));
}

TEST_F(RegistryChangeTest, AMismatchOnANewValueDeletesItAgainButKeepsTheKey) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  plan(Call::SetValue, 1, FaultAction::SetAfter, 0, registry_sz("other"));
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryRolledBack>(outcome).text,
            "post-change verification failed for " + kLabel + "; auto-rolled-back (restored)");
  EXPECT_EQ(snap(), RegistrySnapshot{});
  EXPECT_TRUE(platform::reg_open_key(kTarget.subkey, platform::RegAccess::Read).ok());
}

TEST_F(RegistryChangeTest, AValueThatReappearsAfterDeletionIsRestored) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::DeleteValue, 1, FaultAction::SetAfter, 0, registry_dword(9));
  auto outcome = apply_registry_change(kTarget, std::nullopt);
  EXPECT_EQ(as<RegistryRolledBack>(outcome).text,
            "post-change verification failed for " + kLabel + "; auto-rolled-back (restored)");
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(1)));
}

TEST_F(RegistryChangeTest, AFailedRestoreAfterAMismatchIsReported) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  struct Case {
    bool existed;
    Call restore_call;
    std::string failure;
  };
  const Case cases[] = {
      {true, Call::SetValue, "RegSetValueEx failed: 5"},
      {false, Call::DeleteValue, "RegDeleteValue failed: 5"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_registry_value(kTarget, c.existed ? std::optional(registry_dword(1)) : std::nullopt).ok());
    plan(Call::SetValue, 1, FaultAction::SetAfter, 0, registry_dword(666));
    plan(c.restore_call, c.existed ? 2 : 1, FaultAction::Fail, 5);
    auto outcome = apply_registry_change(kTarget, registry_dword(2));
    EXPECT_EQ(as<RegistryRolledBack>(outcome).text, "post-change verification failed for " + kLabel +
                                                         "; auto-rolled-back (ROLLBACK FAILED: " + c.failure + ")");
    EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(666)));
  }
}

TEST_F(RegistryChangeTest, AFailedReadBackRestoresThePriorValue) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::Open, 2, FaultAction::Fail, 1450);  // snapshot opens first, read-back second
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryRolledBack>(outcome).text,
            "verify error for " + kLabel + ": RegOpenKeyEx failed: 1450; auto-rolled-back");
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(1)));
}

TEST_F(RegistryChangeTest, AFailedReadBackWhoseRestoreFailsDoesNotClaimSuccess) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::QueryInfo, 2, FaultAction::Fail, 1234);
  plan(Call::SetValue, 2, FaultAction::Fail, 5);
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryRolledBack>(outcome).text,
            "verify error for " + kLabel +
                ": RegQueryValueEx(size) failed: 1234; auto-rolled-back (ROLLBACK FAILED: RegSetValueEx failed: 5)");
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(2)));
}

TEST_F(RegistryChangeTest, AnUnreadablePriorStateWritesNothing) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::QueryData, 1, FaultAction::Fail, 1016);
  plan(Call::Create, 1, FaultAction::Fail, 5);  // would show a write attempt
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryFailed>(outcome).text, "snapshot " + kLabel + ": RegQueryValueEx(data) failed: 1016");
  EXPECT_EQ(unfired(), 1u);
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(1)));
}

TEST_F(RegistryChangeTest, AFailedWriteRestoresQuietly) {
  KX_SKIP_ON_WINDOWS("planned registry faults");
  put(registry_dword(1));
  plan(Call::SetValue, 1, FaultAction::Fail, 1016);
  plan(Call::SetValue, 2, FaultAction::Fail, 5);  // the restore fails too, unreported
  auto outcome = apply_registry_change(kTarget, registry_dword(2));
  EXPECT_EQ(as<RegistryFailed>(outcome).text, "apply " + kLabel + ": RegSetValueEx failed: 1016");
  EXPECT_EQ(unfired(), 0u);  // the restore was attempted
  EXPECT_EQ(snap(), registry_snapshot_of(registry_dword(1)));

  plan(Call::DeleteValue, 1, FaultAction::Fail, 5);
  outcome = apply_registry_change(kTarget, std::nullopt);
  EXPECT_EQ(as<RegistryFailed>(outcome).text, "apply " + kLabel + ": RegDeleteValue failed: 5");
}

}  // namespace
}  // namespace actions
