// update_agent_bundle: the identity checks of the installed agent and the
// courier bundle, the verified copy beside the helper, the exact check script
// and the detached msiexec command line with the identity carried over from
// the agent service's environment.
#include <gtest/gtest.h>

#include <functional>

#include "actions/registry_values.h"
#include "elev-helper/agent_update.h"
#include "elev-helper/settings.h"
#include "platform/known_paths.h"
#include "platform/session_launch.h"
#include "software_fixture.h"

namespace software_test {
namespace {

namespace fs = std::filesystem;
using namespace elevation;
using Args = std::vector<std::string>;

constexpr std::string_view kAgent = "installed agent 0.2.11";
constexpr std::string_view kBundle = "agent bundle MSI 0.3.0";
constexpr std::string_view kBundleThumbprint = "00112233445566778899aabbccddeeff00112233";
constexpr std::string_view kWarning =
    "no installed agent identity in the service Environment \xE2\x80\x94 upgrading without the legacy removal "
    "properties; if this machine is on a pre-0.2.12 build the removal may fail its own launch conditions\n";

std::string expected_script(const std::string& path, const std::string& thumbprint, const std::string& code) {
  return "$ErrorActionPreference='Stop';$path='" + path +
         "';$s=Get-AuthenticodeSignature -LiteralPath $path;if($s.Status -ne 'Valid' -or $null -eq "
         "$s.SignerCertificate){throw 'bundle Authenticode signature is not valid'};if(([string]$s.SignerCertificate"
         ".Thumbprint).ToUpperInvariant() -ne '" +
         thumbprint +
         "'){throw 'bundle Authenticode signer mismatch'};$installer=New-Object -ComObject "
         "WindowsInstaller.Installer;$database=$installer.OpenDatabase($path,0);$view=$database.OpenView(\"SELECT "
         "`Value` FROM `Property` WHERE `Property`='UpgradeCode'\");$view.Execute();$record=$view.Fetch();if($null "
         "-eq $record){throw 'bundle UpgradeCode is missing'};$actual=([string]$record.StringData(1))"
         ".ToUpperInvariant();if($actual -ne '" +
         code +
         "'){throw 'bundle UpgradeCode mismatch'};$view.Close();[void][Runtime.InteropServices.Marshal]::"
         "FinalReleaseComObject($view);[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($database);"
         "[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($installer);'signature_and_upgrade_"
         "verified'";
}

class AgentBundleTest : public SoftwareVerbTest {
 protected:
  void SetUp() override {
    SoftwareVerbTest::SetUp();
    platform::known_paths_testing::set_machine_root(fakes.dir() / "machine");
    platform::known_paths_testing::set_own_install_dir(helper_dir());
    fs::create_directories(helper_dir());
    put(elev::installed_agent_path(), kAgent);
    put(elev::agent_courier_path(), kBundle);
  }
  void TearDown() override {
    platform::known_paths_testing::set_machine_root({});
    platform::known_paths_testing::set_own_install_dir({});
    SoftwareVerbTest::TearDown();
  }

  static void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    kx_test::fake::write_file(p, text);
  }
  fs::path helper_dir() const { return fakes.dir() / "helper"; }
  fs::path agent_data_dir() const { return fakes.dir() / "machine" / "ProgramData" / "TavrelonAgent"; }
  fs::path copy(const std::string& op_id) const { return helper_dir() / (".tavrelon-agent-update-" + op_id + ".msi"); }
  std::string log_path() const {
    return (agent_data_dir() / "agent-bundle-update.log").string();
  }

  UpdateAgentBundle bundle() const {
    return UpdateAgentBundle{"0.3.0",
                             kNow,
                             sha256_of(kAgent),
                             (agent_data_dir() / "TheTavrelonAgent.new.msi").string(),
                             sha256_of(kBundle),
                             std::string(kBundleThumbprint),
                             std::string(elev::kDefaultAgentUpgradeCode)};
  }

  // The agent service's Environment value.
  void agent_environment(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    auto key = platform::reg_create_key(elev::kAgentServiceKey, platform::RegAccess::SetValue);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(platform::reg_set_value(key.value, "Environment", type, bytes), 0u);
  }
  void agent_environment(const std::vector<std::string>& entries) {
    agent_environment(platform::kRegMultiSz, actions::registry_multi_sz(entries).bytes);
  }

  // Runs the request; the answer and what it wrote to standard error.
  std::pair<ElevResponse, std::string> run_capturing(const std::string& op_id, const UpdateAgentBundle& v) {
    testing::internal::CaptureStderr();
    ElevResponse r = run_as(op_id, v);
    return {r, testing::internal::GetCapturedStderr()};
  }

  Args installer_args(const std::string& op_id) const {
    return {"/i", copy(op_id).string(), "/qn", "/norestart", "KX_AGENT_SELF_UPDATE=1", "/liwearmo", log_path()};
  }
  static ElevResponse closed(const std::string& detail) {
    return refused_response("refused: agent component bundle update failed closed: " + detail);
  }
};

TEST_F(AgentBundleTest, VerifiedBundleIsHandedToWindowsInstallerWithTheAgentIdentity) {
  agent_environment({"PATH=C:\\Windows", "KX_AGENT_MACHINE_ID=machine-7", "AGENT_ENROLL_TOKEN=secret-token-1"});
  auto [answer, err] = run_capturing("op-1", bundle());
  EXPECT_EQ(answer, answer_of(true, "agent component bundle v0.3.0 verified; Windows Installer started"));
  EXPECT_EQ(only_script(), expected_script(copy("op-1").string(), common::ascii_upper(kBundleThumbprint),
                                           std::string(elev::kDefaultAgentUpgradeCode)));
  Args expected = installer_args("op-1");
  expected.push_back("KX_AGENT_MACHINE_ID=machine-7");
  expected.push_back("AGENT_ENROLLMENT_CREDENTIAL=secret-token-1");
  EXPECT_EQ(wait_for_calls("msiexec", 1), (std::vector<Args>{expected}));
  EXPECT_EQ(text_of(copy("op-1")), kBundle);
  EXPECT_EQ(text_of(elev::agent_courier_path()), kBundle);
  EXPECT_EQ(err.find("secret-token-1"), std::string::npos);
}

TEST_F(AgentBundleTest, IdentityComesOnlyFromACompleteEnvironmentValue) {
  const auto multi = [](std::vector<std::string> entries) {
    return std::pair{platform::kRegMultiSz, actions::registry_multi_sz(entries).bytes};
  };
  struct Case {
    std::string name;
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> value;
    Args identity;  // empty: none
  } cases[] = {
      {"no value", std::nullopt, {}},
      {"token missing", multi({"KX_AGENT_MACHINE_ID=m1"}), {}},
      {"empty token", multi({"KX_AGENT_MACHINE_ID=m1", "AGENT_ENROLL_TOKEN="}), {}},
      {"other case", multi({"kx_agent_machine_id=m1", "AGENT_ENROLL_TOKEN=t1"}), {}},
      {"not a multi-string", std::pair{platform::kRegSz, actions::registry_sz("KX_AGENT_MACHINE_ID=m1").bytes}, {}},
      {"later entries win",
       multi({"KX_AGENT_MACHINE_ID=m1", "AGENT_ENROLL_TOKEN=t1", "KX_AGENT_MACHINE_ID=m2=x", "AGENT_ENROLL_TOKEN="}),
       {"KX_AGENT_MACHINE_ID=m2=x", "AGENT_ENROLLMENT_CREDENTIAL=t1"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string op_id = "op-" + std::to_string(n++);
    if (c.value) agent_environment(c.value->first, c.value->second);
    auto [answer, err] = run_capturing(op_id, bundle());
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(err, c.identity.empty() ? std::string(kWarning) : "");
    Args expected = installer_args(op_id);
    expected.insert(expected.end(), c.identity.begin(), c.identity.end());
    auto calls = wait_for_calls("msiexec", static_cast<std::size_t>(n));
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(calls.back(), expected);
  }
}

// An odd last byte is dropped; invalid UTF-16 becomes U+FFFD.
TEST(AgentEnvironment, ParsesUtf16WithOddAndInvalidUnits) {
  std::vector<std::uint8_t> bytes =
      actions::registry_multi_sz(std::vector<std::string>{"KX_AGENT_MACHINE_ID=m", "AGENT_ENROLL_TOKEN=t"}).bytes;
  bytes.pop_back();
  bytes.pop_back();
  bytes.pop_back();
  bytes.pop_back();  // the token's terminator and the list's
  bytes.push_back(0x00);
  bytes.push_back(0xD8);  // an unpaired high surrogate
  bytes.push_back(0x41);  // odd byte
  auto id = elev::parse_agent_environment(bytes);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->machine_id, "m");
  EXPECT_EQ(id->enrollment_token, "t\xEF\xBF\xBD");
}

TEST_F(AgentBundleTest, CourierPathIsComparedIgnoringCaseAndDigestsToo) {
  UpdateAgentBundle v = bundle();
  v.staged_path = common::ascii_lower(v.staged_path);
  v.sha256 = common::ascii_upper(v.sha256);
  v.upgrade_code = common::ascii_lower(v.upgrade_code);
  EXPECT_TRUE(run_capturing("op-1", v).first.ok);
}

TEST_F(AgentBundleTest, ChecksBeforeTheCopyFailClosedWithoutRunningAnything) {
  struct Case {
    std::string detail;
    std::function<void(UpdateAgentBundle&, std::string&)> change;
  } cases[] = {
      {"invalid bundle update operation identity", [](auto&, std::string& op) { op = "op/1"; }},
      {"invalid bundle update operation identity", [](auto&, std::string& op) { op = ""; }},
      {"bundle update staging path is not the fixed courier path",
       [](UpdateAgentBundle& v, auto&) { v.staged_path += " "; }},
      {"bundle update UpgradeCode is not The Tavrelon Agent",
       [](UpdateAgentBundle& v, auto&) { v.upgrade_code = "{00000000-0000-0000-0000-000000000000}"; }},
      {"bundle update identity is malformed", [](UpdateAgentBundle& v, auto&) { v.signer_thumbprint += "0"; }},
      {"bundle update identity is malformed", [](UpdateAgentBundle& v, auto&) { v.sha256 = " " + v.sha256.substr(1); }},
      {"bundle update identity is malformed", [](UpdateAgentBundle& v, auto&) { v.replaces_sha256.pop_back(); }},
      {"installed agent does not match the cloud-authorized source build",
       [](UpdateAgentBundle& v, auto&) { v.replaces_sha256 = sha256_of("another agent"); }},
      {"staged bundle does not match the cloud-signed sha256",
       [](UpdateAgentBundle& v, auto&) { v.sha256 = sha256_of("another bundle"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    UpdateAgentBundle v = bundle();
    std::string op_id = "op-" + std::to_string(n++);
    c.change(v, op_id);
    EXPECT_EQ(run_capturing(op_id, v).first, closed(c.detail));
  }
  put(elev::agent_courier_path(), "");
  UpdateAgentBundle v = bundle();
  v.sha256 = sha256_of("");
  EXPECT_EQ(run_capturing("op-empty", v).first, closed("staged bundle size is invalid"));
  fs::remove(elev::installed_agent_path());
  EXPECT_EQ(run_capturing("op-gone", bundle()).first, closed(no_such_file_text()));

  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::is_empty(helper_dir()));
}

// The format admits a 64-digit thumbprint; the script then rejects the
// signer, and the copy is removed.
TEST_F(AgentBundleTest, FailedScriptCheckRemovesTheCopyAndAnswersItsReport) {
  UpdateAgentBundle v = bundle();
  v.signer_thumbprint = std::string(64, 'c');
  answer("", "bundle Authenticode signer mismatch\r\nAt line:1 char:9\r\n", 1);
  EXPECT_EQ(run_capturing("op-1", v).first, closed("bundle Authenticode signer mismatch\r\nAt line:1 char:9"));
  EXPECT_EQ(only_script(),
            expected_script(copy("op-1").string(), std::string(64, 'C'), std::string(elev::kDefaultAgentUpgradeCode)));
  EXPECT_FALSE(fs::exists(copy("op-1")));
  EXPECT_TRUE(fakes.calls("msiexec").empty());
}

TEST_F(AgentBundleTest, CopyChangedDuringTheCheckIsNotInstalled) {
  powershell_replaces(copy("op-1"), file_with("evil.msi", "another bundle"));
  EXPECT_EQ(run_capturing("op-1", bundle()).first, closed("protected bundle changed after identity verification"));
  EXPECT_FALSE(fs::exists(copy("op-1")));
  EXPECT_TRUE(fakes.calls("msiexec").empty());
}

TEST_F(AgentBundleTest, UpgradeCodeComesFromTheSetting) {
  const std::string code = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  ScopedEnv setting(std::string(elev::kAgentUpgradeCodeVar), code);
  UpdateAgentBundle v = bundle();
  EXPECT_EQ(run_capturing("op-1", v).first, closed("bundle update UpgradeCode is not The Tavrelon Agent"));
  v.upgrade_code = code;
  EXPECT_TRUE(run_capturing("op-2", v).first.ok);
  EXPECT_EQ(only_script(), expected_script(copy("op-2").string(), common::ascii_upper(kBundleThumbprint), code));
  // A setting that is not a GUID matches nothing, not even itself.
  ScopedEnv broken(std::string(elev::kAgentUpgradeCodeVar), "{x'}");
  v.upgrade_code = "{x'}";
  EXPECT_EQ(run_capturing("op-3", v).first, closed("bundle update UpgradeCode is not The Tavrelon Agent"));
}

TEST_F(AgentBundleTest, InstallerThatCannotStartLeavesTheVerifiedCopy) {
  fs::remove(fakes.bin() / platform::program_file_name("msiexec"));
  ScopedEnv path("PATH", fakes.bin().string());
  EXPECT_EQ(run_capturing("op-1", bundle()).first, closed("program not found"));
  EXPECT_EQ(text_of(copy("op-1")), kBundle);
}

TEST_F(AgentBundleTest, AuthorizationOutsideTheWindowIsRefusedDirectly) {
  UpdateAgentBundle v = bundle();
  v.expires_unix = kNow - 61;
  EXPECT_EQ(run_capturing("op-1", v).first, refused_response("refused: agent bundle update authorization expired"));
  v.expires_unix = kNow + 1201;
  EXPECT_EQ(run_capturing("op-2", v).first,
            refused_response("refused: agent bundle update authorization expiry is too far in the future"));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace software_test
