// package_action and the two Windows Update verbs: what winget and PowerShell
// receive, and how their outcomes become the answer.
#include <gtest/gtest.h>

#include <functional>
#include "actions/windows_update.h"

#include "elev-helper/software.h"
#include "software_fixture.h"

namespace software_test {
namespace {

using namespace elevation;
using Args = std::vector<std::string>;

PackageAction package(InstallOperation op, std::optional<std::string> version, std::string provider = "winget") {
  return PackageAction{op, kNow, std::move(provider), "Vendor.Tool", std::move(version), "winget"};
}

class SoftwareVerbsTest : public SoftwareVerbTest {
 protected:
  void winget_answers(const std::string& out, const std::string& err, int code) {
    fakes.write("winget.stdout", out);
    fakes.write("winget.stderr", err);
    fakes.write("winget.exit", std::to_string(code));
  }
};

TEST_F(SoftwareVerbsTest, PackageInstallAndUninstallRunWingetWithTheFixedArguments) {
  EXPECT_EQ(run(package(InstallOperation::Install, "1.2.3")), answer_of(true, "package install completed"));
  EXPECT_EQ(run(package(InstallOperation::Uninstall, std::nullopt)), answer_of(true, "package uninstall completed"));
  EXPECT_EQ(fakes.calls("winget"), (std::vector<Args>{
                                       {"install", "--id", "Vendor.Tool", "--exact", "--source", "winget", "--silent",
                                        "--accept-package-agreements", "--accept-source-agreements",
                                        "--disable-interactivity", "--version", "1.2.3"},
                                       {"uninstall", "--id", "Vendor.Tool", "--exact", "--source", "winget", "--silent",
                                        "--accept-source-agreements", "--disable-interactivity"},
                                   }));
}

TEST_F(SoftwareVerbsTest, PackageFailureAnswersStandardErrorElseStandardOutput) {
  winget_answers("  progress\n", "\n  Installer failed with exit code 1603  \n", 1603);
  EXPECT_EQ(run(package(InstallOperation::Install, std::nullopt)),
            answer_of(false, "package operation failed: Installer failed with exit code 1603"));
  winget_answers("\r\n  No installed package found matching input criteria.  \r\n", " \n", 1);
  EXPECT_EQ(run(package(InstallOperation::Uninstall, std::nullopt)),
            answer_of(false, "package operation failed: No installed package found matching input criteria."));
}

TEST_F(SoftwareVerbsTest, PackageCheckFailuresReachTheAnswerWithoutRunningWinget) {
  EXPECT_EQ(run(package(InstallOperation::Install, std::nullopt, "Winget")),
            answer_of(false, "package operation failed: unsupported package provider 'Winget'"));
  EXPECT_EQ(run(package(InstallOperation::Install, "")),
            answer_of(false, "package operation failed: version is empty or too long"));
  EXPECT_TRUE(fakes.calls("winget").empty());
}

TEST_F(SoftwareVerbsTest, UpdatesRunTheScriptWithTheirCriteriaAndAnswerItsJson) {
  const std::string json =
      R"({"installed":0,"failed":0,"stage":"complete","result":"nothing_applicable","result_code":0,"failure_codes":[],"reboot_required":false})";
  answer("\r\n" + json + "\r\n", "", 0);
  EXPECT_EQ(run(WindowsUpdateInstall{kNow}), answer_of(true, json));
  EXPECT_EQ(run(WindowsDriverUpdateInstall{kNow}), answer_of(true, json));
  auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (Args{"-NoProfile", "-NonInteractive", "-Command",
                          actions::update_script(actions::kSoftwareUpdateCriteria)}));
  EXPECT_EQ(all[1], (Args{"-NoProfile", "-NonInteractive", "-Command",
                          actions::update_script(actions::kDriverUpdateCriteria)}));
}

// The JSON on standard output is not part of a failure's answer.
TEST_F(SoftwareVerbsTest, UpdateFailureAnswersOnlyStandardError) {
  answer(R"({"installed":1,"failed":1,"stage":"install","result":"completed"})", "", 1);
  EXPECT_EQ(run(WindowsUpdateInstall{kNow}), answer_of(false, "Windows Update failed: "));
  answer("{}", "  Exception from HRESULT: 0x80240022\n", 1);
  EXPECT_EQ(run(WindowsDriverUpdateInstall{kNow}),
            answer_of(false, "Windows driver update failed: Exception from HRESULT: 0x80240022"));
}

TEST_F(SoftwareVerbsTest, AuthorizationOutsideTheWindowIsRefusedBeforeAnythingRuns) {
  struct Case {
    std::function<Verb(std::int64_t)> verb;
    std::string expired, too_far;
  } cases[] = {
      {[](std::int64_t e) {
         return Verb{PackageAction{InstallOperation::Install, e, "winget", "A.B", {}, "winget"}};
       },
       "refused: package authorization expired", "refused: package authorization expiry is too far in the future"},
      {[](std::int64_t e) { return Verb{WindowsUpdateInstall{e}}; }, "refused: Windows Update authorization expired",
       "refused: Windows Update authorization expiry is too far in the future"},
      {[](std::int64_t e) { return Verb{WindowsDriverUpdateInstall{e}}; },
       "refused: Windows driver-update authorization expired",
       "refused: Windows driver-update authorization expiry is too far in the future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expired);
    EXPECT_EQ(run(c.verb(kNow - 7200)), refused_response(c.expired));
    EXPECT_EQ(run(c.verb(kNow + 7200)), refused_response(c.too_far));
    EXPECT_EQ(run(c.verb(kNow - 61)), refused_response(c.expired));
    EXPECT_EQ(run(c.verb(kNow + 1201)), refused_response(c.too_far));
  }
  EXPECT_TRUE(fakes.calls("winget").empty());
  EXPECT_TRUE(calls().empty());
}

TEST(OperationId, LettersDigitsAndDashesUpTo64) {
  EXPECT_TRUE(elev::is_valid_operation_id("a"));
  EXPECT_TRUE(elev::is_valid_operation_id("Op-2024-XYZ-" + std::string(52, '9')));
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a/b"), std::string("a_b"),
                          std::string("a.b"), std::string("a b"), std::string("\xC3\xA9t\xC3\xA9")}) {
    EXPECT_FALSE(elev::is_valid_operation_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace software_test
