#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "actions/artifacts.h"
#include "common/clock.h"
#include "fake_programs.h"
#include "installer_world.h"
#include "platform/known_paths.h"
#include "staging.h"

namespace broker_host {
namespace {

namespace fs = std::filesystem;
using kx_test::InstallerWorld;

// One artifact store and one certificate authority for the whole suite: the
// keys take seconds to make.
class StagingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new InstallerWorld(actions::artifact_store_host()); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  void SetUp() override {
    world_->install_shims(fakes_.bin());
    world_->reset_icacls();
    install_dir_ = fakes_.dir() / "broker";
    fs::create_directories(install_dir_);
    platform::known_paths_testing::set_own_install_dir(install_dir_);
    installer_ = world_->publish(world_->signed_installer(fakes_.dir() / "setup.bin", "signer"));
    world_->set_mode("ok");
  }
  void TearDown() override { platform::known_paths_testing::set_own_install_dir({}); }

  BrokerArgs args_for(const std::string& digest) {
    return BrokerArgs{"op-7", actions::artifact_url_for(digest, ".exe"), digest, world_->thumbprint("signer"),
                      common::unix_now() + 300};
  }
  fs::path staged_path() const { return install_dir_ / "interactive-staging" / "tavrelon-interactive-op-7.exe"; }

  static InstallerWorld* world_;
  kx_test::fake::FakeProgramDir fakes_;
  fs::path install_dir_;
  std::string installer_;  // its digest
};

InstallerWorld* StagingTest::world_ = nullptr;

std::string text_of(const common::Result<StagedInstaller>& r) { return r.ok() ? "ok" : r.error().text; }

TEST_F(StagingTest, DownloadsIntoAFolderClosedToOthersAndChecksSizeAndDigest) {
  BrokerArgs args = args_for(installer_);
  args.artifact_sha256 = common::ascii_upper(installer_);  // either case names the file
  args.artifact_url = actions::artifact_url_for(installer_, ".exe");
  common::Result<StagedInstaller> staged = stage_installer(args);
  ASSERT_TRUE(staged.ok()) << staged.error().text;
  EXPECT_EQ(staged->path, staged_path());
  EXPECT_EQ(*actions::file_sha256(staged->path), installer_);

  struct stat st {};
  ASSERT_EQ(::stat(staged->path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(world_->icacls_arguments(),
            (std::vector<std::string>{staged->path.parent_path().string(), "/inheritance:r", "/grant:r",
                                      "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"}));

  EXPECT_TRUE(recheck_installer_digest(staged->file, args.artifact_sha256).ok());
  EXPECT_TRUE(
      verify_installer_signer(staged->path, common::ascii_lower(args.signer_thumbprint), args.expires_unix).ok());
}

TEST_F(StagingTest, IdentityChecksComeFirstAndInOrder) {
  const std::string d = installer_;
  struct Case {
    BrokerArgs args;
    const char* error;
  } cases[] = {
      {{"op-7", "x", d.substr(1), "zz", 0}, "invalid interactive-installer artifact SHA-256"},
      {{"op-7", "x", d + "0", "zz", 0}, "invalid interactive-installer artifact SHA-256"},
      {{"op-7", "x", "g" + d.substr(1), "zz", 0}, "invalid interactive-installer artifact SHA-256"},
      {{"op-7", "x", d, std::string(39, 'a'), 0}, "invalid interactive-installer Authenticode signer thumbprint"},
      {{"op-7", "x", d, std::string(40, 'a'), 0}, "interactive-installer URL does not match its immutable artifact digest"},
      {{"", actions::artifact_url_for(d, ".exe"), d, std::string(40, 'a'), 0}, "invalid interactive-installer operation id"},
      {{"op_7", actions::artifact_url_for(d, ".exe"), d, std::string(40, 'a'), 0}, "invalid interactive-installer operation id"},
      {{"op 7", actions::artifact_url_for(d, ".exe"), d, std::string(40, 'a'), 0}, "invalid interactive-installer operation id"},
      {{std::string(65, 'a'), actions::artifact_url_for(d, ".exe"), d, std::string(40, 'a'), 0},
       "invalid interactive-installer operation id"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(stage_installer(c.args)), c.error) << c.args.op_id;
  EXPECT_TRUE(world_->icacls_arguments().empty()) << "nothing is touched before the identity checks pass";

  // The URL is compared byte for byte: a change of case anywhere refuses it.
  std::string url = actions::artifact_url_for(d, ".exe");
  for (std::string other : {common::ascii_upper(url), "https://" + common::ascii_upper(std::string(actions::artifact_store_host())) +
                                                          "/dist/installers/" + d + ".exe",
                            url + "?", "https://evil.invalid/dist/installers/" + d + ".exe"}) {
    BrokerArgs a = args_for(d);
    a.artifact_url = other;
    EXPECT_EQ(text_of(stage_installer(a)), "interactive-installer URL does not match its immutable artifact digest")
        << other;
  }
}

TEST_F(StagingTest, AnEarlierFileOfTheSameOperationIsReplacedAndTheFolderReused) {
  fs::create_directories(staged_path().parent_path());
  std::ofstream(staged_path()) << "left by an earlier run";
  common::Result<StagedInstaller> staged = stage_installer(args_for(installer_));
  ASSERT_TRUE(staged.ok()) << staged.error().text;
  EXPECT_EQ(*actions::file_sha256(staged->path), installer_);
}

TEST_F(StagingTest, FailedDownloadsAndWrongBytesLeaveNoFile) {
  struct Case {
    const char* mode;
    const char* error_start;
  } cases[] = {
      {"404", "curl: (22) The requested URL returned error: 404"},
      {"wrong", "interactive installer failed size or digest verification"},
      {"empty", "interactive installer failed size or digest verification"},
  };
  for (const Case& c : cases) {
    world_->set_mode(c.mode);
    std::string error = text_of(stage_installer(args_for(installer_)));
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.mode << ": " << error;
    EXPECT_FALSE(fs::exists(staged_path())) << c.mode;
  }
}

TEST_F(StagingTest, AFolderThatCannotBeSecuredEndsTheRun) {
  world_->reset_icacls(5);
  EXPECT_EQ(text_of(stage_installer(args_for(installer_))),
            "could not secure interactive-installer staging directory for SYSTEM and Administrators only");
}

TEST_F(StagingTest, AStagingFolderThatCannotBeCreatedQuotesTheSystem) {
  std::ofstream(install_dir_ / "interactive-staging") << "a file where the folder goes";
  std::string error = text_of(stage_installer(args_for(installer_)));
  EXPECT_EQ(error.rfind("create protected interactive-installer staging directory failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
}

// The second reading is of the file held since the first: another file
// renamed into its place changes nothing, and bytes written into it (which
// only its owner may do here) are caught.
TEST_F(StagingTest, TheSecondDigestReadingIsOfTheHeldFileAndCatchesAChange) {
  common::Result<StagedInstaller> staged = stage_installer(args_for(installer_));
  ASSERT_TRUE(staged.ok()) << staged.error().text;
  std::ofstream(fakes_.dir() / "swapped.exe") << "#!/bin/sh\nexit 0\n";
  fs::rename(fakes_.dir() / "swapped.exe", staged->path);
  EXPECT_TRUE(recheck_installer_digest(staged->file, installer_).ok());

  common::Result<StagedInstaller> again = stage_installer(args_for(installer_));
  ASSERT_TRUE(again.ok()) << again.error().text;
  std::ofstream(again->path, std::ios::app) << "tampered";
  EXPECT_EQ(recheck_installer_digest(again->file, installer_).error().text,
            "interactive installer digest changed before broker launch");
}

// What sits in the installer's place inside the folder (left by an earlier
// setup: no other account can add anything to the folder) is refused when
// it is a link or not the broker's own; the download never goes through it.
TEST_F(StagingTest, ALinkOrAnotherAccountsFileInTheInstallersPlaceIsRefused) {
  const fs::path elsewhere = fakes_.dir() / "elsewhere.exe";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string refusal;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(elsewhere, staged_path()); },
       staged_path().string() + " is a link or reparse point; refusing to use it"},
      {"another account's file",
       [&] {
         std::ofstream(staged_path()) << "theirs";
         ASSERT_EQ(::chown(staged_path().c_str(), 65534, 65534), 0);
       },
       staged_path().string() + " may be changed by other accounts; refusing to use it"},
  };
  for (const Case& c : cases) {
    fs::remove_all(staged_path().parent_path());
    fs::create_directories(staged_path().parent_path());
    std::ofstream(elsewhere) << "theirs";
    c.arrange();
    EXPECT_EQ(text_of(stage_installer(args_for(installer_))), c.refusal) << c.what;
    EXPECT_EQ(kx_test::fake::file_text(elsewhere), "theirs") << c.what;
    EXPECT_TRUE(fs::is_symlink(staged_path()) || fs::exists(staged_path())) << c.what << ": left in place";
  }
}

TEST_F(StagingTest, TheSignerMustBeTheExpectedCertificateAndTheFileUnchanged) {
  const std::int64_t expiry = common::unix_now() + 300;
  fs::path by_other = world_->signed_installer(fakes_.dir() / "other.bin", "other");
  EXPECT_EQ(verify_installer_signer(by_other, world_->thumbprint("signer"), expiry).error().text,
            "interactive installer Authenticode identity mismatch");
  EXPECT_TRUE(verify_installer_signer(by_other, world_->thumbprint("other"), expiry).ok());

  fs::path changed = world_->signed_installer(fakes_.dir() / "changed.bin", "signer");
  {
    std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('\x7f');
  }
  EXPECT_EQ(verify_installer_signer(changed, world_->thumbprint("signer"), expiry).error().text,
            "interactive installer Authenticode identity mismatch");
}

// PowerShell ends a single-quoted string at "'" and at each typographic
// single quote (U+2018 to U+201B), so an installer staged in a folder named
// with any of them must still be the file the check opens.
TEST_F(StagingTest, QuotesInThePathAreDoubledInsideTheScriptLiteral) {
  const char* folders[] = {
      "it's",
      "Acme\xE2\x80\x99s tools",        // U+2019
      "\xE2\x80\x98quoted\xE2\x80\x99",  // U+2018, U+2019
      "\xE2\x80\x9Alow\xE2\x80\x9B",     // U+201A, U+201B
      "'\xE2\x80\x99\xE2\x80\x98'",       // quotes of different kinds in a row
      "ends with \xE2\x80\x99",
  };
  for (const char* folder : folders) {
    fs::create_directories(fakes_.dir() / folder);
    fs::path quoted = world_->signed_installer(fakes_.dir() / folder / "setup.bin", "signer");
    common::Status checked = verify_installer_signer(quoted, world_->thumbprint("signer"), common::unix_now() + 300);
    EXPECT_TRUE(checked.ok()) << folder << ": " << checked.error().text;
  }
  EXPECT_EQ(signer_check_script("C:\\a'b\\x.exe", "abcdef"),
            "$s=Get-AuthenticodeSignature -LiteralPath 'C:\\a''b\\x.exe';if($s.Status -ne 'Valid' -or $null -eq "
            "$s.SignerCertificate -or ([string]$s.SignerCertificate.Thumbprint).ToUpperInvariant() -ne 'ABCDEF')"
            "{exit 42}");
  const std::string typographic = signer_check_script("C:\\a\xE2\x80\x99" "b\xE2\x80\x9B\\x.exe", "ab");
  const std::string doubled =
      "-LiteralPath 'C:\\a\xE2\x80\x99\xE2\x80\x99" "b\xE2\x80\x9B\xE2\x80\x9B\\x.exe';";
  EXPECT_NE(typographic.find(doubled), std::string::npos) << typographic;
}

TEST_F(StagingTest, TheSignerCheckEndsAtTheAuthorizationExpiry) {
  // The check outlives any expiry here by far, so whether the expiry passes
  // before the check starts or while it runs, the run ends at the expiry.
  world_->set_powershell_delay(600);
  const fs::path installer = world_->signed_installer(fakes_.dir() / "s.bin", "signer");
  const std::string thumbprint = world_->thumbprint("signer");
  const std::int64_t expiry = common::unix_now() + 2;
  EXPECT_EQ(verify_installer_signer(installer, thumbprint, expiry).error().text,
            "interactive installer Authenticode check did not finish before the authorization expired");
  world_->set_powershell_delay(0);
}

}  // namespace
}  // namespace broker_host
