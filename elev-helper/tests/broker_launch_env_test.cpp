// The broker's environment block and command line, which the broker and the
// system read back by their own rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/env_block.h"
#include "elev-helper/broker_launch.h"

namespace {

using common::EnvEntry;

std::vector<std::string> names(const std::vector<EnvEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

TEST(BrokerEnvironment, SortsNamesIgnoringAsciiCaseWithPrefixesFirstAndKeepsEqualNamesInOrder) {
  std::vector<EnvEntry> env = {{"WINDIR", "w"},
                               {"TMP", "t2"},
                               {"KX_LOCAL_BRIDGE_BIND", "b"},
                               {"ProgramFiles(x86)", "p86"},
                               {"TEMP", "t1"},
                               {"CommonProgramFiles(x86)", "c86"},
                               {"Path", "p"},
                               {"CommonProgramFiles", "c"},
                               {"path", "second path"},
                               {"ALLUSERSPROFILE", "a"},
                               {"ProgramFiles", "pf"},
                               {"kx_desktop_agent_token", "k"},
                               {"[", "bracket"}};
  common::sort_env_entries(env);
  // '[' (0x5B) sorts after digits and before lowercase letters once names are
  // lowercased, so it comes first; "Path" keeps its place before "path".
  EXPECT_EQ(names(env), (std::vector<std::string>{"[", "ALLUSERSPROFILE", "CommonProgramFiles",
                                                  "CommonProgramFiles(x86)", "kx_desktop_agent_token",
                                                  "KX_LOCAL_BRIDGE_BIND", "Path", "path", "ProgramFiles",
                                                  "ProgramFiles(x86)", "TEMP", "TMP", "WINDIR"}));
  EXPECT_EQ(env[6].second, "p");
  EXPECT_EQ(env[7].second, "second path");
}

TEST(BrokerEnvironment, KeepsOnlyAllowedNamesUnderTheSpellingFound) {
  const std::vector<EnvEntry> env = {{"windir", "C:\\Windows"}, {"USERPROFILE", "C:\\Users\\x"},
                                     {"KX_CLOUD_PUBLIC_HEX", "key"}, {"PATH", "C:\\bin"},
                                     {"SystemRoot", "C:\\Windows"}, {"TEMPDIR", "x"}};
  EXPECT_EQ(common::allowed_installer_entries(env),
            (std::vector<EnvEntry>{{"windir", "C:\\Windows"}, {"PATH", "C:\\bin"}, {"SystemRoot", "C:\\Windows"}}));
}

TEST(BrokerEnvironment, BlockIsNameEqualsValueEntriesEndingInTwoZeroUnits) {
  const std::u16string block = elev::build_broker_environment({{"A", "1"}, {"Path", "C:\\é"}});
  EXPECT_EQ(block, std::u16string(u"A=1\0Path=C:\\é\0\0", 15));
  EXPECT_EQ(elev::build_broker_environment({}), std::u16string(2, u'\0'));
}

TEST(BrokerCommandLine, QuotesTheTextsDropsTheirQuotesAndLeavesTheExpiryBare) {
  EXPECT_EQ(elev::quote_argument("a \"b\" c\\d"), "\"a b c\\d\"");
  EXPECT_EQ(elev::quote_argument(""), "\"\"");
  EXPECT_EQ(elev::broker_command_line("C:\\Program Files\\The \"X\"\\tavrelon-installer-broker.exe", "op-1",
                                      "https://h/dist/installers/ab.exe", "AB", "CD", -5),
            "\"C:\\Program Files\\The X\\tavrelon-installer-broker.exe\" \"op-1\" "
            "\"https://h/dist/installers/ab.exe\" \"AB\" \"CD\" -5");
}

}  // namespace
