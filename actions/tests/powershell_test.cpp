// PowerShell runs, the single-quote escaping and the Windows Update script,
// against the fake powershell (tests/support/programs/fake_powershell).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/admin_action.h"
#include "actions/powershell.h"
#include "actions/windows_update.h"
#include "fake_programs.h"

namespace actions {
namespace {

using Args = std::vector<std::string>;

TEST(PowerShellQuoting, DoublesEverySingleQuoteCharacter) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"it's", "it''s"},
      {"''", "''''"},
      {"\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
      {"\u201a\u201b", "\u201a\u201a\u201b\u201b"},
      {"x\u2019; Remove-Item C:\\ #", "x\u2019\u2019; Remove-Item C:\\ #"},
      // Double quotes, $ and backticks mean nothing inside single quotes.
      {"\u201c$env:X`\"\u201d", "\u201c$env:X`\"\u201d"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_powershell_single_quoted(c.text), c.escaped) << c.text;
  EXPECT_EQ(powershell_single_quoted("a'b"), "'a''b'");
}

class PowerShellTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes.install("powershell", "fake_powershell"); }
  kx_test::fake::FakeProgramDir fakes;
};

TEST_F(PowerShellTest, ScriptTravelsAsOneArgument) {
  const std::string script = "Write-Output \"a b\"; $x = 'c\\d\\'\n exit 0";
  fakes.write("powershell.stdout", "\r\nresult\r\n");
  auto r = run_powershell(script);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, "result");
  EXPECT_EQ(fakes.calls("powershell"), (std::vector<Args>{{"-NoProfile", "-NonInteractive", "-Command", script}}));
}

TEST_F(PowerShellTest, ThrowingScriptFails) {
  fakes.write("powershell.stderr", "boom : The term 'boom' is not recognized\n");
  fakes.write("powershell.exit", "1");
  auto r = run_powershell_timed("boom", 30);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_text, "boom : The term 'boom' is not recognized");
}

TEST(UpdateScript, CriteriaReplaceThePlaceholder) {
  std::string_view tmpl = update_script_template();
  EXPECT_EQ(tmpl.find("\"__CRITERIA__\""), tmpl.rfind("__CRITERIA__") - 1) << "the template holds it once, quoted";
  EXPECT_EQ(tmpl.find('\n'), std::string_view::npos) << "one line";
  std::string script = update_script(kDriverUpdateCriteria);
  EXPECT_EQ(script.find("__CRITERIA__"), std::string::npos);
  EXPECT_NE(script.find("Search(\"IsInstalled=0 and Type='Driver'\")"), std::string::npos);
  EXPECT_EQ(script.size(), tmpl.size() - kUpdateCriteriaPlaceholder.size() + kDriverUpdateCriteria.size());
}

TEST_F(PowerShellTest, UpdateActionsRunTheScriptWithTheirCriteria) {
  const std::string record =
      "{\"installed\":0,\"failed\":0,\"stage\":\"complete\",\"result\":\"nothing_applicable\",\"result_code\":2,"
      "\"failure_codes\":[],\"reboot_required\":false}";
  fakes.write("powershell.stdout", record + "\r\n");
  auto software = execute_action(InstallSoftwareUpdates{});
  EXPECT_TRUE(software.ok);
  EXPECT_EQ(software.stdout_text, record);
  auto driver = execute_action(InstallDriverUpdates{});
  EXPECT_TRUE(driver.ok);
  EXPECT_EQ(fakes.calls("powershell"),
            (std::vector<Args>{{"-NoProfile", "-NonInteractive", "-Command", update_script(kSoftwareUpdateCriteria)},
                               {"-NoProfile", "-NonInteractive", "-Command", update_script(kDriverUpdateCriteria)}}));
}

TEST_F(PowerShellTest, FailedUpdateKeepsItsRecordOnStdout) {
  const std::string record =
      "{\"installed\":0,\"failed\":1,\"stage\":\"install\",\"result\":\"completed\",\"result_code\":4,"
      "\"failure_codes\":[-2145124329],\"reboot_required\":false}";
  fakes.write("powershell.stdout", record);
  fakes.write("powershell.exit", "1");
  auto r = run_update_script(kSoftwareUpdateCriteria);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, record);
}

}  // namespace
}  // namespace actions
