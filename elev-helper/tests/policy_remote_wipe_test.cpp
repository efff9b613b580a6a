// The remote wipe: PowerShell started directly as "powershell.exe", without
// the command runner's time-out, and its own three answers.
#include <gtest/gtest.h>

#include "policy_fixture.h"

namespace policy_test {
namespace {

using namespace elevation;

constexpr std::string_view kWipeScript =
    R"ps($ErrorActionPreference='Stop';$wipe=Get-CimInstance -Namespace 'root\cimv2\mdm\dmmap' -ClassName 'MDM_RemoteWipe'|Where-Object{$_.ParentID -eq './Vendor/MSFT' -and $_.InstanceID -eq 'RemoteWipe'}|Select-Object -First 1;if($null -eq $wipe){throw 'RemoteWipe CSP unavailable'};Invoke-CimMethod -InputObject $wipe -MethodName 'doWipeMethod'|Out-Null)ps";

constexpr std::string_view kWipeRefusal = "refused: Windows retirement authorization expired or invalid";

// Only "powershell.exe" exists: a run of plain "powershell" would fail.
// Windows gives every program that file name, and finds it under both.
class RemoteWipeTest : public PolicyVerbTest {
 protected:
#ifdef _WIN32
  std::string fake_name() const override { return "powershell"; }
#else
  std::string fake_name() const override { return "powershell.exe"; }
#endif
};

TEST_F(RemoteWipeTest, AcceptedWhenPowerShellEndsWithZero) {
  answer("ignored output", "a warning on the side", 0);
  EXPECT_EQ(run(WindowsRemoteWipe{kNow}), answer_of(true, "Windows RemoteWipe CSP accepted the retirement request"));
  EXPECT_EQ(only_script(), kWipeScript);
}

TEST_F(RemoteWipeTest, RejectedWithTheTrimmedStandardErrorDecodedLossily) {
  answer("", "\r\n  RemoteWipe CSP unavailable\n+ CategoryInfo : OperationStopped \xff\n\n", 1);
  EXPECT_EQ(run(WindowsRemoteWipe{kNow}),
            answer_of(false, "Windows RemoteWipe CSP rejected the request: RemoteWipe CSP unavailable\n"
                             "+ CategoryInfo : OperationStopped \xef\xbf\xbd"));
}

TEST_F(RemoteWipeTest, AnyNonZeroExitIsARejection) {
  answer("", "", -1);
  EXPECT_EQ(run(WindowsRemoteWipe{kNow}), answer_of(false, "Windows RemoteWipe CSP rejected the request: "));
}

TEST_F(RemoteWipeTest, PowerShellThatCannotStartIsReported) {
  ScopedEnv only_fakes("PATH", fakes.bin().string());
  std::filesystem::remove(fakes.bin() / "powershell.exe");
  EXPECT_EQ(run(WindowsRemoteWipe{kNow}),
            answer_of(false, "Windows RemoteWipe CSP could not be invoked: program not found"));
}

// The wipe's horizon is 600 seconds, half that of the other verbs.
TEST_F(RemoteWipeTest, ExpiryWindowEndsSixHundredSecondsAhead) {
  for (std::int64_t exp : {kNow + 601, kNow + 1200, kNow - 61}) {
    EXPECT_EQ(run(WindowsRemoteWipe{exp}), refused_response(std::string(kWipeRefusal))) << exp - kNow;
  }
  EXPECT_TRUE(calls().empty());
  answer("", "", 0);
  for (std::int64_t exp : {kNow + 600, kNow - 60}) {
    EXPECT_TRUE(run(WindowsRemoteWipe{exp}).ok) << exp - kNow;
  }
}

// The runner's default time-out does not apply to the wipe.
TEST_F(RemoteWipeTest, OutlastsTheCommandTimeOut) {
  ScopedEnv short_timeout("AGENT_CMD_TIMEOUT_SECS", "1");
  fakes.write("powershell.sleep_ms", "2500");
  answer("", "", 0);
  EXPECT_EQ(run(WindowsRemoteWipe{kNow}), answer_of(true, "Windows RemoteWipe CSP accepted the retirement request"));
}

}  // namespace
}  // namespace policy_test
