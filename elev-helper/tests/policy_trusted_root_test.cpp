// The trusted-root verb: the checks of the certificate fields, and the
// certificate's way to PowerShell through a file in a protected folder (a
// command line could not hold the largest certificates).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_access.h"
#include "policy_fixture.h"
#include "test_platform.h"

namespace policy_test {
namespace {

namespace fs = std::filesystem;
using namespace elevation;

constexpr std::string_view kTrustedRootRefusal = "refused: trusted-root authorization is invalid";
constexpr std::size_t kCommandLineLimit = 32767;

// Split in two only because of its length; @PATH@, @SHA1@ and @SHA256@ stand
// for the values.
const std::string kScript = std::string(R"ps($ErrorActionPreference='Stop';$bytes=[Convert]::FromBase64String([System.IO.File]::ReadAllText('@PATH@'));if($bytes.Length -lt 64 -or $bytes.Length -gt 64000){throw 'certificate size invalid'};$sha256=[BitConverter]::ToString([System.Security.Cryptography.SHA256]::Create().ComputeHash($bytes)).Replace('-','');$sha1=[BitConverter]::ToString([System.Security.Cryptography.SHA1]::Create().ComputeHash($bytes)).Replace('-','');if($sha256 -cne '@SHA256@' -or $sha1 -cne '@SHA1@'){throw 'certificate digest mismatch'};$cert=[System.Security.Cryptography.X509Certificates.X509Certificate2]::new($bytes);if($cert.Subject -ne $cert.Issuer){throw 'certificate is not self-issued'};$now=[DateTime]::UtcNow;if($cert.NotBefore.ToUniversalTime() -gt $now -or $cert.NotAfter.ToUniversalTime() -lt $now.AddDays(30)){throw 'certificate validity window refused'};$basic=$cert.Extensions|Where-Object{$_.Oid.Value -eq '2.5.29.19'}|Select-Object -First 1;$usage=$cert.Extensions|Where-Object{$_.Oid.Value -eq '2.5.29.15'}|Select-Object -First 1;if($null -eq $basic -or $null -eq $usage){throw 'certificate signing extensions missing'};$constraints=[System.Security.Cryptography.X509Certificates.X509BasicConstraintsExtension]::new($basic,$basic.Critical);)ps") + R"ps($keyUsage=[System.Security.Cryptography.X509Certificates.X509KeyUsageExtension]::new($usage,$usage.Critical);if(-not $constraints.CertificateAuthority -or -not $keyUsage.KeyUsages.HasFlag([System.Security.Cryptography.X509Certificates.X509KeyUsageFlags]::KeyCertSign)){throw 'certificate is not a signing CA'};$store=[System.Security.Cryptography.X509Certificates.X509Store]::new([System.Security.Cryptography.X509Certificates.StoreName]::Root,[System.Security.Cryptography.X509Certificates.StoreLocation]::LocalMachine);$store.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadWrite);$store.Add($cert);$store.Close();$check=[System.Security.Cryptography.X509Certificates.X509Store]::new([System.Security.Cryptography.X509Certificates.StoreName]::Root,[System.Security.Cryptography.X509Certificates.StoreLocation]::LocalMachine);$check.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadOnly);$found=$check.Certificates.Find([System.Security.Cryptography.X509Certificates.X509FindType]::FindByThumbprint,'@SHA1@',$false);$check.Close();if($found.Count -ne 1 -or $found[0].Thumbprint -cne '@SHA1@'){throw 'trusted-root verification failed'};Write-Output 'trusted_root_certificate_verified')ps";

const std::string kSha1 = "0123456789abcdefABCDEF0123456789abcdef01";
const std::string kSha256 = "00112233445566778899aabbccddeeffAABBCCDDEEFF00112233445566778899";

InstallTrustedRootCertificate cert(std::string b64, std::string sha1 = kSha1, std::string sha256 = kSha256,
                                   std::int64_t exp = kNow) {
  return InstallTrustedRootCertificate{exp, std::move(b64), std::move(sha1), std::move(sha256)};
}

// Paths reach PowerShell and the environment as UTF-8 on every system.
std::string utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// A Base64 text of `n` characters that uses the whole alphabet.
std::string base64_text(std::size_t n) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  while (out.size() < n) out += alphabet;
  out.resize(n);
  if (n >= 2) out.replace(n - 2, 2, "==");
  return out;
}

class TrustedRootTest : public PolicyVerbTest {
 protected:
  fs::path staging() const { return temp_dir() / "kx-elev-trusted-root"; }
  fs::path snapshot() const { return fakes.dir() / "powershell.snapshot.d"; }

  // Lets the fake copy the staging folder while it runs.
  void watch_staging() { fakes.write("powershell.snapshot", staging().string()); }

  // The one file PowerShell saw in the staging folder.
  fs::path staged_file() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(snapshot())) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }

  bool staging_is_empty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }
};

TEST_F(TrustedRootTest, FieldsOutsideTheRulesAreRefusedBeforeAnythingIsWritten) {
  const std::string ok_b64 = base64_text(84);
  InstallTrustedRootCertificate cases[] = {
      cert(base64_text(83)),
      cert(base64_text(90001)),
      cert(ok_b64.substr(0, 40) + " " + ok_b64.substr(41)),
      cert(ok_b64.substr(0, 40) + "-" + ok_b64.substr(41)),
      cert(ok_b64.substr(0, 40) + "\n" + ok_b64.substr(41)),
      cert(ok_b64.substr(0, 40) + "'" + ok_b64.substr(41)),
      cert(ok_b64.substr(0, 39) + "\xc3\xa9" + ok_b64.substr(41)),
      cert(ok_b64, kSha1.substr(1)),
      cert(ok_b64, kSha1 + "0"),
      cert(ok_b64, kSha1.substr(1) + "g"),
      cert(ok_b64, kSha1, kSha256.substr(1)),
      cert(ok_b64, kSha1, kSha256.substr(1) + " "),
      cert(ok_b64, kSha256.substr(0, 40), kSha1),
      cert(ok_b64, kSha1, kSha256, kNow - 61),
      cert(ok_b64, kSha1, kSha256, kNow + 1201),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.der_base64.size());
    EXPECT_EQ(run(c), refused_response(std::string(kTrustedRootRefusal)));
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(staging_is_empty());
}

// The path of the handed-over file is quoted like any other text, here with
// a quote and a typographic quote in the temporary folder's name.
TEST_F(TrustedRootTest, CertificateReachesPowerShellThroughAFileThatIsThenRemoved) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  const fs::path odd_tmp = fakes.dir() / fs::path(u8"o'neil\u2019s tmp");
  ScopedEnv tmp_env("TMP", utf8(odd_tmp));
  const fs::path staging = odd_tmp / "kx-elev-trusted-root";
  fakes.write("powershell.snapshot", utf8(staging));
  answer("trusted_root_certificate_verified\n", "", 0);

  const std::string b64 = base64_text(84);
  EXPECT_EQ(run(cert(b64)), answer_of(true, "trusted_root_certificate_verified"));

  const fs::path seen = staged_file();
  const std::string name = seen.filename().string();
  EXPECT_EQ(name.size(), std::string("certificate-.b64").size() + 32) << name;
  EXPECT_TRUE(name.starts_with("certificate-") && name.ends_with(".b64")) << name;
  EXPECT_EQ(kx_test::fake::read_file(seen).value_or("<missing>"), b64);

  const std::string quoted_path =
      replaced(replaced(utf8(staging / name), "'", "''"), "\xe2\x80\x99", "\xe2\x80\x99\xe2\x80\x99");
  std::string want = replaced(kScript, "@PATH@", quoted_path);
  want = replaced(want, "@SHA1@", "0123456789ABCDEFABCDEF0123456789ABCDEF01");
  want = replaced(want, "@SHA256@", "00112233445566778899AABBCCDDEEFFAABBCCDDEEFF00112233445566778899");
  EXPECT_EQ(only_script(), want);

  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_TRUE(kx_test::is_private_dir(staging));
}

TEST_F(TrustedRootTest, LargestCertificateFitsBecauseItIsNotOnTheCommandLine) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  watch_staging();
  answer("trusted_root_certificate_verified", "", 0);
  const std::string b64 = base64_text(90000);
  EXPECT_EQ(run(cert(b64)), answer_of(true, "trusted_root_certificate_verified"));
  EXPECT_LT(only_script().size(), kCommandLineLimit / 2);
  EXPECT_EQ(kx_test::fake::read_file(staged_file()).value_or("<missing>"), b64);
  EXPECT_TRUE(staging_is_empty());
}

TEST_F(TrustedRootTest, FailedScriptAnswersWithItsErrorAndStillRemovesTheFile) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  watch_staging();
  answer("", "certificate digest mismatch\n+ FullyQualifiedErrorId : certificate digest mismatch\n", 1);
  EXPECT_EQ(run(cert(base64_text(200))),
            answer_of(false, "certificate digest mismatch\n+ FullyQualifiedErrorId : certificate digest mismatch"));
  EXPECT_FALSE(staged_file().empty());
  EXPECT_TRUE(staging_is_empty());
}

// A staging folder that others could change is never used.
TEST_F(TrustedRootTest, StagingFolderOpenToOthersFailsTheVerbWithoutRunningPowerShell) {
  fs::create_directories(staging());
  ASSERT_TRUE(kx_test::let_others_change(staging()));
  ElevResponse r = run(cert(base64_text(84)));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.starts_with("trusted-root certificate could not be staged: ")) << r.message;
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::is_empty(staging()));
}

}  // namespace
}  // namespace policy_test
