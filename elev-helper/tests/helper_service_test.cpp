// kx-elev-helper "install", "uninstall" and the service role, on the stand-in
// service manager of the copy's own machine.
#include <gtest/gtest.h>

#include "elev_signing.h"
#include "helper_program.h"
#include "pipe_client.h"

namespace {

using kx_test::HelperCopy;
using kx_test::read_json_file;
using kx_test::ScopedEnv;

const std::string kInstalled = "installed service 'KXAgentElevHelper' (start: sc start KXAgentElevHelper)\n";
const std::string kUninstalled = "uninstalled service 'KXAgentElevHelper'\n";

std::string member(const common::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : "<" + std::string(key) + " missing>";
}

std::string fatal(const std::string& text, const std::string& cause) {
  return "Error: " + text + "\n\nCaused by:\n    " + cause + "\n";
}

TEST(HelperInstall, RegistersTheServiceWithItsKeyAsLaunchArgument) {
  HelperCopy copy;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  auto r = copy.run({"install", key});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kInstalled);
  EXPECT_EQ(r.err, "");

  auto entry = read_json_file(copy.service_entry());
  EXPECT_EQ(member(entry, "display_name"), "Corvane Agent Elevation Helper");
  EXPECT_EQ(member(entry, "description"),
            "Corvane agent SYSTEM elevation helper \u2014 bounded signed admin verbs (apply_change_hklm, "
            "service_control). No arbitrary execution.");
  EXPECT_EQ(member(entry, "start_type"), "auto");
  EXPECT_EQ(member(entry, "service_type"), "own_process");
  EXPECT_EQ(member(entry, "account"), "LocalSystem");
  // The folder's name holds a space, so the program path is quoted.
  EXPECT_EQ(member(entry, "command_line"), "\"" + copy.exe().string() + "\" " + key);
  EXPECT_EQ(*entry.find("launch_arguments"), common::json::Value(common::json::Array{key}));

  // A second install fails and leaves the entry as it was.
  auto before = kx_test::fake::read_file(copy.service_entry());
  auto again = copy.run({"install", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, fatal("IO error in winapi call", "The specified service already exists. (os error 1073)"));
  EXPECT_EQ(kx_test::fake::read_file(copy.service_entry()), before);
}

TEST(HelperInstall, KeepsOnlyArgumentsLongerThan31Bytes) {
  HelperCopy copy;
  auto r = copy.run({"install", std::string(31, 'a')});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kInstalled);
  auto entry = read_json_file(copy.service_entry());
  EXPECT_EQ(member(entry, "command_line"), "\"" + copy.exe().string() + "\"");
  EXPECT_EQ(*entry.find("launch_arguments"), common::json::Value(common::json::Array{}));
}

TEST(HelperInstall, UninstallRemovesTheEntryAndFailsWhenThereIsNone) {
  HelperCopy copy;
  ASSERT_EQ(copy.run({"install"}).exit_code, 0);
  auto r = copy.run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kUninstalled);
  EXPECT_FALSE(std::filesystem::exists(copy.service_entry()));

  auto again = copy.run({"uninstall"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, fatal("IO error in winapi call",
                             "The specified service does not exist as an installed service. (os error 1060)"));
}

TEST(HelperService, OtherFirstArgumentsStartTheDispatcherWhichFailsOutsideTheManager) {
  HelperCopy copy;
  const std::string not_connected = fatal(
      "IO error in winapi call", "The service process could not connect to the service controller. (os error 1063)");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"INSTALL"}, {"Console", "x"}, {""}}) {
    auto r = copy.run(args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err, not_connected) << testing::PrintToString(args);
  }
}

TEST(HelperService, ServesWithTheStoredKeyUntilStopped) {
  HelperCopy copy;
  ScopedEnv no_setting("KX_CLOUD_PUBLIC_HEX", std::nullopt);
  ASSERT_EQ(copy.run({"install", kx_test::CloudKey::fresh().public_hex()}).exit_code, 0);

  // The stand-in manager starts the program as the real one would: the
  // command line holds the launch argument, which is not a role.
  for (const char* stop_signal : {"TERM", "INT"}) {
    auto service = copy.start({});
    ASSERT_TRUE(service->wait_listening()) << service->err();
    auto running = read_json_file(copy.service_status());
    EXPECT_EQ(member(running, "state"), "running");
    EXPECT_EQ(running.find("controls_accepted")->as_u64(), 5u);  // stop and shutdown
    EXPECT_TRUE(kx_test::is_refusal(kx_test::exchange(copy.socket(), "{}")));

    service->signal(stop_signal);
    auto r = service->finish();
    EXPECT_EQ(r.exit_code, 0) << stop_signal;
    EXPECT_EQ(r.err, "kx-elev-helper listening on \\\\.\\pipe\\kx-agent-elev\n") << stop_signal;
    auto stopped = read_json_file(copy.service_status());
    EXPECT_EQ(member(stopped, "state"), "stopped") << stop_signal;
    EXPECT_EQ(stopped.find("win32_exit_code")->as_u64(), 0u);
    EXPECT_EQ(stopped.find("controls_accepted")->as_u64(), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy.socket())) << "the pipe ends with the server";
  }
}

TEST(HelperService, UninstallStopsARunningService) {
  HelperCopy copy;
  ASSERT_EQ(copy.run({"install", kx_test::CloudKey::fresh().public_hex()}).exit_code, 0);
  auto service = copy.start({});
  ASSERT_TRUE(service->wait_listening()) << service->err();

  auto r = copy.run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kUninstalled);
  EXPECT_EQ(service->finish().exit_code, 0);
  EXPECT_EQ(member(read_json_file(copy.service_status()), "state"), "stopped");
}

TEST(HelperService, WithoutAKeyReportsRunningThenStoppedAndPrintsTheError) {
  HelperCopy copy;
  ScopedEnv no_setting("KX_CLOUD_PUBLIC_HEX", std::nullopt);
  ASSERT_EQ(copy.run({"install"}).exit_code, 0);
  auto r = copy.run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "service error: public key must be 32 bytes\n");
  auto status = read_json_file(copy.service_status());
  EXPECT_EQ(member(status, "state"), "stopped");
  EXPECT_EQ(status.find("win32_exit_code")->as_u64(), 0u);
}

TEST(HelperService, TakesTheSettingWhenInstalledWithoutKey) {
  HelperCopy copy;
  ScopedEnv setting("KX_CLOUD_PUBLIC_HEX", kx_test::CloudKey::fresh().public_hex());
  ASSERT_EQ(copy.run({"install"}).exit_code, 0);
  auto service = copy.start({});
  ASSERT_TRUE(service->wait_listening()) << service->err();
  service->signal("TERM");
  EXPECT_EQ(service->finish().exit_code, 0);
}

}  // namespace
