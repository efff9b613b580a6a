// The verbs whose request chooses a value: the checks of that value, and how
// it reaches the script.
#include <gtest/gtest.h>

#include <string>

#include "policy_fixture.h"

namespace policy_test {
namespace {

using namespace elevation;

// The scripts with their placeholders; a placeholder stands where the chosen
// value goes.
constexpr std::string_view kRemoveAdminScript =
    R"ps($ErrorActionPreference='Stop';$sid='@SID@';$group='S-1-5-32-544';$member=Get-LocalGroupMember -SID $group|Where-Object{[string]$_.SID -eq $sid}|Select-Object -First 1;if($null -eq $member){'already_absent';exit 0};Remove-LocalGroupMember -SID $group -Member $member -ErrorAction Stop;$remaining=Get-LocalGroupMember -SID $group|Where-Object{[string]$_.SID -eq $sid};if($null -ne $remaining){throw 'principal remains in local Administrators'};'removed_and_verified')ps";
constexpr std::string_view kInactivityScript =
    R"ps($ErrorActionPreference='Stop';$path='HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System';if(-not (Test-Path -LiteralPath $path)){New-Item -Path $path -Force|Out-Null};New-ItemProperty -LiteralPath $path -Name 'InactivityTimeoutSecs' -PropertyType DWord -Value @SECS@ -Force|Out-Null;$actual=[int](Get-ItemProperty -LiteralPath $path -Name 'InactivityTimeoutSecs').InactivityTimeoutSecs;if($actual -ne @SECS@){throw 'machine inactivity-lock verification failed'};Write-Output 'machine_inactivity_lock_verified')ps";
constexpr std::string_view kStorageScript =
    R"ps($ErrorActionPreference='Stop';$root='HKLM:\SOFTWARE\Policies\Microsoft\Windows\RemovableStorageDevices';$disk=$root+'\{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}';foreach($key in @($root,$disk)){if(-not (Test-Path -LiteralPath $key)){New-Item -Path $key -Force|Out-Null}};New-ItemProperty -LiteralPath $root -Name 'Deny_All' -PropertyType DWord -Value @ALL@ -Force|Out-Null;New-ItemProperty -LiteralPath $disk -Name 'Deny_Write' -PropertyType DWord -Value @WRITE@ -Force|Out-Null;$denyAll=[int](Get-ItemProperty -LiteralPath $root -Name 'Deny_All').Deny_All;$denyWrite=[int](Get-ItemProperty -LiteralPath $disk -Name 'Deny_Write').Deny_Write;if($denyAll -ne @ALL@ -or $denyWrite -ne @WRITE@){throw 'external storage policy verification failed'};Write-Output 'external_storage_policy_verified')ps";

std::string with(std::string_view templ, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(templ);
  for (const auto& [key, value] : values) out = replaced(std::move(out), key, value);
  return out;
}

constexpr std::string_view kNotExactSid = "refused: local administrator target must be an exact Windows SID";
constexpr std::string_view kBuiltinSid = "refused: built-in or system principal cannot be removed";

TEST_F(PolicyVerbTest, RemoveLocalAdministratorPutsTheSidInTheScript) {
  const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
  answer("removed_and_verified\n", "", 0);
  EXPECT_EQ(run(RemoveLocalAdministrator{kNow, sid}), answer_of(true, "removed_and_verified"));
  EXPECT_EQ(only_script(), with(kRemoveAdminScript, {{"@SID@", sid}}));
}

TEST_F(PolicyVerbTest, RemoveLocalAdministratorOfANonMemberIsAlreadyAbsent) {
  answer("already_absent\n", "", 0);
  EXPECT_EQ(run(RemoveLocalAdministrator{kNow, "S-1-12-1-2-3"}), answer_of(true, "already_absent"));
}

TEST_F(PolicyVerbTest, RemoveLocalAdministratorRefusesWhatIsNotAnExactSid) {
  const std::string longest = "S-1-5-" + std::string(178, '1');  // 184 bytes: accepted
  struct Case {
    std::string sid;
    std::string_view refusal;
  } cases[] = {
      {"s-1-5-21-1-2-3-1001", kNotExactSid},        // lowercase s
      {"S-1-5", kNotExactSid},                      // two parts
      {"S-1-5-21--1001", kNotExactSid},             // empty part
      {"S-1-5-21-1001-", kNotExactSid},             // trailing dash
      {"S--1-5-21", kNotExactSid},                  // empty first part
      {"S-1-5-2a-1001", kNotExactSid},              // letter
      {"S-1-5-21-+1", kNotExactSid},                // sign
      {"S-1-5-21-1 ", kNotExactSid},                // space
      {"S-1-2-", kNotExactSid},                     // 6 bytes
      {"S-1-5-21-1001'; Remove-Item C:\\ -Recurse; '", kNotExactSid},
      {"S-1-5-21-1-2-3-1001\xe2\x80\x99", kNotExactSid},
      {longest + "1", kNotExactSid},                // 185 bytes
      {"", kNotExactSid},
      {"S-1-5-18", kBuiltinSid},                    // LocalSystem
      {"S-1-5-19", kBuiltinSid},                    // LocalService
      {"S-1-5-20", kBuiltinSid},                    // NetworkService
      {"S-1-5-32-544", kBuiltinSid},                // BUILTIN\Administrators
      {"S-1-5-32-545-7", kBuiltinSid},
      {"S-1-5-21-1004336348-1177238915-682003330-500", kBuiltinSid},
      {"S-1-12-1-500", kBuiltinSid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    EXPECT_EQ(run(RemoveLocalAdministrator{kNow, c.sid}), refused_response(std::string(c.refusal)));
  }
  EXPECT_TRUE(calls().empty());

  // The edges of what is accepted.
  answer("already_absent", "", 0);
  for (const std::string& sid : {std::string("S-1-2-3"), longest, std::string("S-1-5-21-1-2-3-5000"),
                                 std::string("S-1-5-21-1-2-3-1500"), std::string("S-1-5-180")}) {
    SCOPED_TRACE(sid);
    EXPECT_EQ(run(RemoveLocalAdministrator{kNow, sid}), answer_of(true, "already_absent"));
  }
}

// An expired authorization is named as such even when the SID is also bad.
TEST_F(PolicyVerbTest, RemoveLocalAdministratorChecksTheExpiryFirst) {
  EXPECT_EQ(run(RemoveLocalAdministrator{kNow - 3600, "S-1-5-18"}),
            refused_response("refused: local administrator authorization expired or invalid"));
}

TEST_F(PolicyVerbTest, InactivityLockWritesTheMinutesAsSeconds) {
  answer("machine_inactivity_lock_verified\n", "", 0);
  for (std::uint16_t minutes : {1, 15}) {
    fakes.write("powershell.calls", "");
    EXPECT_EQ(run(SetMachineInactivityLock{kNow, minutes}), answer_of(true, "machine_inactivity_lock_verified"));
    EXPECT_EQ(only_script(), with(kInactivityScript, {{"@SECS@", std::to_string(minutes * 60)}}));
  }
}

TEST_F(PolicyVerbTest, InactivityLockRefusesMinutesOutsideOneToFifteen) {
  for (std::uint16_t minutes : {0, 16, 60, 65535}) {
    EXPECT_EQ(run(SetMachineInactivityLock{kNow, minutes}),
              refused_response("refused: machine inactivity-lock authorization is invalid"))
        << minutes;
  }
  EXPECT_TRUE(calls().empty());
}

// allow writes 0 and 0, so it also lifts an earlier deny_all.
TEST_F(PolicyVerbTest, ExternalStorageModeChoosesBothValues) {
  struct Case {
    ExternalStorageMode mode;
    const char* deny_all;
    const char* deny_write;
  } cases[] = {
      {ExternalStorageMode::Allow, "0", "0"},
      {ExternalStorageMode::DenyWrite, "0", "1"},
      {ExternalStorageMode::DenyAll, "1", "1"},
  };
  answer("external_storage_policy_verified\n", "", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.mode));
    fakes.write("powershell.calls", "");
    EXPECT_EQ(run(SetExternalStoragePolicy{kNow, c.mode}), answer_of(true, "external_storage_policy_verified"));
    EXPECT_EQ(only_script(), with(kStorageScript, {{"@ALL@", c.deny_all}, {"@WRITE@", c.deny_write}}));
  }
}

}  // namespace
}  // namespace policy_test
