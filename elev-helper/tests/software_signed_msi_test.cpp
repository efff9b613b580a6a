// signed_msi_action: the download, the checks of the staged file, the exact
// check script and msiexec command lines, and that the staged file never
// outlives the request.
#include <gtest/gtest.h>

#include <functional>

#include "actions/artifacts.h"
#include "common/text.h"
#include "file_access.h"
#include "software_fixture.h"
#include "test_platform.h"

namespace software_test {
namespace {

namespace fs = std::filesystem;
using namespace elevation;
using Args = std::vector<std::string>;

constexpr std::string_view kMsi = "MSI package bytes \x01\x02\x03";
constexpr std::string_view kProductCode = "{1A2b3C4d-5E6f-7A8b-9C0d-1E2f3A4b5C6d}";
constexpr std::string_view kMsiThumbprint = "0123456789abcdef0123456789ABCDEF01234567";

// The check script for a staged file at `path` (already quoted for
// PowerShell), with the thumbprint and ProductCode above.
std::string expected_script(const std::string& quoted_path) {
  return "$ErrorActionPreference='Stop';$path='" + quoted_path +
         "';$s=Get-AuthenticodeSignature -LiteralPath $path;if($s.Status -ne 'Valid'){throw 'Authenticode "
         "signature is not valid'};if($null -eq $s.SignerCertificate -or "
         "([string]$s.SignerCertificate.Thumbprint).ToUpperInvariant() -ne "
         "'0123456789ABCDEF0123456789ABCDEF01234567'){throw 'Authenticode signer mismatch'};$installer=New-Object "
         "-ComObject WindowsInstaller.Installer;$database=$installer.OpenDatabase($path,0);$view=$database.OpenView("
         "\"SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'\");$view.Execute();$record=$view.Fetch();"
         "if($null -eq $record){throw 'MSI ProductCode is missing'};$actual=([string]$record.StringData(1))."
         "ToUpperInvariant();if($actual -ne '{1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D}'){throw 'MSI ProductCode "
         "mismatch'};$view.Close();[void][Runtime.InteropServices.Marshal]::FinalReleaseComObject($view);[void]"
         "[Runtime.InteropServices.Marshal]::FinalReleaseComObject($database);[void][Runtime.InteropServices."
         "Marshal]::FinalReleaseComObject($installer);'signature_and_product_verified'";
}

class SignedMsiTest : public SoftwareVerbTest {
 protected:
  // Serves `content` at the artifact URL of `digest` (that of the content
  // when empty); the request for it.
  SignedMsiAction serve(std::string_view content, std::string digest = "") {
    if (digest.empty()) digest = sha256_of(content);
    const fs::path source = file_with("artifact-" + std::to_string(served_++), content);
    fakes.write("curl.urls",
                fakes.read("curl.urls") + actions::artifact_url_for(digest, ".msi") + "\t" + source.string() + "\n");
    return SignedMsiAction{
        InstallOperation::Install, kNow, std::string(kProductCode), actions::artifact_url_for(digest, ".msi"), digest,
        std::string(kMsiThumbprint)};
  }
  fs::path staging_dir() const { return temp_dir() / "kx-elev-signed-msi"; }
  fs::path staged(const std::string& op_id) const { return staging_dir() / ("tavrelon-signed-msi-" + op_id + ".msi"); }
  Args curl_args(const std::string& op_id, const std::string& url) const {
    return {"--fail", "--silent", "--show-error",         "--proto", "=https", "--tlsv1.2", "--max-time",
            "600",    "--output", staged(op_id).string(), url};
  }
  void msiexec_exits(int code, const std::string& err = "") {
    fakes.write("msiexec.exit", std::to_string(code));
    fakes.write("msiexec.stderr", err);
  }
  static ElevResponse failed(const std::string& detail) {
    return answer_of(false, "signed MSI operation failed: " + detail);
  }

  int served_ = 0;
};

TEST_F(SignedMsiTest, InstallDownloadsChecksAndInstallsTheStagedFile) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  SignedMsiAction v = serve(kMsi);
  fakes.write("powershell.snapshot", staging_dir().string());
  EXPECT_EQ(run_as("op-1", v), answer_of(true, "signed MSI operation completed"));

  EXPECT_EQ(fakes.calls("curl"), (std::vector<Args>{curl_args("op-1", v.artifact_url)}));
  EXPECT_EQ(only_script(), expected_script(staged("op-1").string()));
  // What PowerShell checked was the downloaded file.
  EXPECT_EQ(text_of(fakes.dir() / "powershell.snapshot.d" / "tavrelon-signed-msi-op-1.msi"), kMsi);
  EXPECT_EQ(fakes.calls("msiexec"), (std::vector<Args>{{"/i", staged("op-1").string(), "/qn", "/norestart"}}));
  EXPECT_FALSE(fs::exists(staged("op-1")));
}

// Only the service's own account may change what is checked and installed.
TEST_F(SignedMsiTest, StagingFolderIsClosedToOtherAccounts) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  EXPECT_EQ(run_as("op-1", serve(kMsi)).ok, true);
  EXPECT_TRUE(kx_test::is_private_dir(staging_dir()));
}

TEST_F(SignedMsiTest, QuotesInTheStagedPathAreDoubledInTheScript) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  ScopedEnv tmp("TMP", (fakes.dir() / "it's tmp").string());
  EXPECT_TRUE(run_as("op-1", serve(kMsi)).ok);
  const fs::path dir = fakes.dir() / "it''s tmp";
  EXPECT_EQ(only_script(), expected_script((dir / "kx-elev-signed-msi" / "tavrelon-signed-msi-op-1.msi").string()));
}

TEST_F(SignedMsiTest, InstallAcceptsRestartCodesOnly) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  for (auto [code, ok] : {std::pair{0, true}, {1641, true}, {3010, true}, {1605, false}, {1603, false}}) {
    SCOPED_TRACE(code);
    msiexec_exits(code, ok ? "" : "  Fatal error during installation.\r\n");
    EXPECT_EQ(run(serve(kMsi)),
              ok ? answer_of(true, "signed MSI operation completed") : failed("Fatal error during installation."));
  }
}

TEST_F(SignedMsiTest, UninstallRunsMsiexecWithTheProductCodeAndDownloadsNothing) {
  SignedMsiAction v = serve(kMsi);
  v.operation = InstallOperation::Uninstall;
  for (auto [code, ok] : {std::pair{0, true}, {1605, true}, {1641, true}, {3010, true}, {1603, false}}) {
    SCOPED_TRACE(code);
    msiexec_exits(code);
    EXPECT_EQ(run(v), ok ? answer_of(true, "signed MSI operation completed") : failed(""));
  }
  EXPECT_EQ(fakes.calls("msiexec").back(), (Args{"/x", std::string(kProductCode), "/qn", "/norestart"}));
  EXPECT_TRUE(fakes.calls("curl").empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(SignedMsiTest, IdentityChecksRefuseBothOperationsBeforeAnythingRuns) {
  for (InstallOperation op : {InstallOperation::Install, InstallOperation::Uninstall}) {
    SignedMsiAction v = serve(kMsi);
    v.operation = op;
    SignedMsiAction bad_sha = v;
    bad_sha.artifact_sha256 = v.artifact_sha256.substr(1);
    EXPECT_EQ(run(bad_sha), failed("invalid MSI artifact SHA-256"));
    SignedMsiAction bad_url = v;
    bad_url.artifact_url = "https://elsewhere.example/dist/installers/" + v.artifact_sha256 + ".msi";
    EXPECT_EQ(run(bad_url), failed("MSI URL does not match its immutable artifact digest"));
    SignedMsiAction bad_code = v;
    bad_code.product_code = "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D";
    EXPECT_EQ(run(bad_code), failed("invalid MSI ProductCode"));
  }
  EXPECT_TRUE(fakes.calls("curl").empty());
  EXPECT_TRUE(fakes.calls("msiexec").empty());
}

TEST_F(SignedMsiTest, MalformedOperationIdDownloadsNothing) {
  for (const std::string& op_id : {std::string("a/b"), std::string(65, 'a'), std::string("..")}) {
    EXPECT_EQ(run_as(op_id, serve(kMsi)), failed("invalid signed MSI operation id"));
  }
  EXPECT_TRUE(fakes.calls("curl").empty());
}

TEST_F(SignedMsiTest, UppercaseDigestIsComparedInLowerCase) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  const std::string digest = sha256_of(kMsi);
  SignedMsiAction v = serve(kMsi);
  v.artifact_sha256 = common::ascii_upper(digest);
  EXPECT_EQ(run(v), answer_of(true, "signed MSI operation completed"));
}

// Each failing step ends the install; the staged file is gone and msiexec
// never ran.
TEST_F(SignedMsiTest, FailingStepsRemoveTheStagedFile) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  struct Case {
    std::string name;
    std::function<SignedMsiAction()> setup;
    ElevResponse expected;
    std::size_t powershell_calls;
  } cases[] = {
      {"not found",
       [&] {
         SignedMsiAction v = serve(kMsi);
         fakes.write("curl.urls", "");
         return v;
       },
       failed("curl: (22) The requested URL returned error: 404"), 0},
      {"download failed after writing",
       [&] {
         fakes.write("curl.exit", "28");
         fakes.write("curl.stderr", "curl: (28) Operation timed out after 600000 milliseconds\n");
         return serve(kMsi);
       },
       failed("curl: (28) Operation timed out after 600000 milliseconds"), 0},
      {"empty file", [&] { return serve(""); }, failed("signed MSI size is invalid"), 0},
      {"digest mismatch", [&] { return serve(kMsi, sha256_of("other")); }, failed("signed MSI digest mismatch"), 0},
      {"check script failed",
       [&] {
         answer("", "Authenticode signer mismatch\nAt line:1 char:200\n", 1);
         return serve(kMsi);
       },
       failed("Authenticode signer mismatch\nAt line:1 char:200"), 1},
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string op_id = "op-" + std::to_string(n++);
    SignedMsiAction v = c.setup();
    fakes.write("powershell.calls", "");
    EXPECT_EQ(run_as(op_id, v), c.expected);
    EXPECT_EQ(calls().size(), c.powershell_calls);
    EXPECT_FALSE(fs::exists(staged(op_id)));
    fakes.write("curl.exit", "0");
    fakes.write("curl.stderr", "");
    answer("", "", 0);
  }
  EXPECT_TRUE(fakes.calls("msiexec").empty());
}

TEST_F(SignedMsiTest, FileChangedDuringTheSignatureCheckIsNotInstalled) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  powershell_replaces(staged("op-1"), file_with("evil.msi", "other MSI package"));
  EXPECT_EQ(run_as("op-1", serve(kMsi)), failed("signed MSI changed after signature verification"));
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(fakes.calls("msiexec").empty());
  EXPECT_FALSE(fs::exists(staged("op-1")));
}

TEST_F(SignedMsiTest, AuthorizationOutsideTheWindowIsRefused) {
  SignedMsiAction v = serve(kMsi);
  v.expires_unix = kNow - 7200;
  EXPECT_EQ(run(v), refused_response("refused: signed MSI authorization expired"));
  v.expires_unix = kNow + 7200;
  EXPECT_EQ(run(v), refused_response("refused: signed MSI authorization expiry is too far in the future"));
  EXPECT_TRUE(fakes.calls("curl").empty());
}

}  // namespace
}  // namespace software_test
