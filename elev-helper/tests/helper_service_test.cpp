// kx-elev-helper "install", "uninstall" and the service role: on POSIX on the
// stand-in service manager of the copy's own machine, on Windows on the
// machine's real one.
#include <gtest/gtest.h>

#include <thread>

#include "elev_signing.h"
#include "eventually.h"
#include "fake_programs.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "service_manager.h"
#include "test_platform.h"

namespace {

using kx_test::child_lines;
using kx_test::HelperCopy;
using kx_test::read_json_file;
using kx_test::ScopedEnv;

const std::string kInstalled = "installed service 'KXAgentElevHelper' (start: sc start KXAgentElevHelper)\n";
const std::string kUninstalled = "uninstalled service 'KXAgentElevHelper'\n";

[[maybe_unused]] std::string member(const common::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : "<" + std::string(key) + " missing>";
}

std::string fatal(const std::string& text, const std::string& cause) {
  return child_lines("Error: " + text + "\n\nCaused by:\n    " + cause + "\n");
}

std::string quoted(const std::filesystem::path& p) {
  std::string q = "\"";
  q += p.string();
  q += '"';
  return q;
}

// The service's entry as the service manager keeps it.
struct Entry {
  bool installed = false;
  std::string display_name, description, start_type, service_type, account, command_line;
  bool operator==(const Entry&) const = default;
};

Entry installed_entry([[maybe_unused]] const HelperCopy& copy) {
#ifdef _WIN32
  auto service = kx_test::scm::Service::open();
  if (!service) return {};
  auto c = service->config();
  return {true,
          c.display_name,
          c.description,
          c.start_type == SERVICE_AUTO_START ? "auto" : "start type " + std::to_string(c.start_type),
          c.service_type == SERVICE_WIN32_OWN_PROCESS ? "own_process" : "service type " + std::to_string(c.service_type),
          c.account,
          c.command_line};
#else
  if (!std::filesystem::exists(copy.service_entry())) return {};
  auto entry = read_json_file(copy.service_entry());
  return {true,
          member(entry, "display_name"),
          member(entry, "description"),
          member(entry, "start_type"),
          member(entry, "service_type"),
          member(entry, "account"),
          member(entry, "command_line")};
#endif
}

// No helper service stays installed after a test on Windows, where the
// service table is the machine's.
#ifdef _WIN32
using ServiceCleanup = kx_test::scm::RemovedAtEnd;
#else
// Nothing to remove on the stand-in machine; a destructor keeps the guard from
// reading as an unused variable.
struct ServiceCleanup {
  ~ServiceCleanup() {}
};
#endif

TEST(HelperInstall, RegistersTheServiceWithItsKeyAsLaunchArgument) {
  HelperCopy copy;
  ServiceCleanup cleanup;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  auto r = copy.run({"install", key});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, child_lines(kInstalled));
  EXPECT_EQ(r.err, "");

  auto entry = installed_entry(copy);
  ASSERT_TRUE(entry.installed);
  EXPECT_EQ(entry.display_name, "Corvane Agent Elevation Helper");
  EXPECT_EQ(entry.description,
            "Corvane agent SYSTEM elevation helper \u2014 bounded signed admin verbs (apply_change_hklm, "
            "service_control). No arbitrary execution.");
  EXPECT_EQ(entry.start_type, "auto");
  EXPECT_EQ(entry.service_type, "own_process");
  EXPECT_EQ(entry.account, "LocalSystem");
  // The folder's name holds a space, so the program path is quoted.
  EXPECT_EQ(entry.command_line, quoted(copy.exe()) + " " + key);
#ifndef _WIN32
  EXPECT_EQ(*read_json_file(copy.service_entry()).find("launch_arguments"),
            common::json::Value(common::json::Array{key}));
#endif

  // A second install fails and leaves the entry as it was.
  auto again = copy.run({"install", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, fatal("IO error in winapi call", kx_test::win32_error_text(1073, "The specified service already exists.")));
  EXPECT_TRUE(installed_entry(copy) == entry);
}

TEST(HelperInstall, KeepsOnlyArgumentsLongerThan31Bytes) {
  HelperCopy copy;
  ServiceCleanup cleanup;
  auto r = copy.run({"install", std::string(31, 'a')});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, child_lines(kInstalled));
  EXPECT_EQ(installed_entry(copy).command_line, quoted(copy.exe()));
#ifndef _WIN32
  EXPECT_EQ(*read_json_file(copy.service_entry()).find("launch_arguments"),
            common::json::Value(common::json::Array{}));
#endif
}

TEST(HelperInstall, UninstallRemovesTheEntryAndFailsWhenThereIsNone) {
  HelperCopy copy;
  ServiceCleanup cleanup;
  ASSERT_EQ(copy.run({"install"}).exit_code, 0);
  auto r = copy.run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, child_lines(kUninstalled));
  EXPECT_FALSE(installed_entry(copy).installed);

  auto again = copy.run({"uninstall"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            fatal("IO error in winapi call",
                  kx_test::win32_error_text(1060, "The specified service does not exist as an installed service.")));
}

TEST(HelperService, OtherFirstArgumentsStartTheDispatcherWhichFailsOutsideTheManager) {
  HelperCopy copy;
  const std::string not_connected =
      fatal("IO error in winapi call",
            kx_test::win32_error_text(1063, "The service process could not connect to the service controller."));
  const std::vector<std::vector<std::string>> cases{{}, {"INSTALL"}, {"Console", "x"}, {""}};
  // All at once: Wine's dispatcher waits some seconds before it gives up.
  std::vector<std::unique_ptr<kx_test::RunningHelper>> started;
  for (const auto& args : cases) started.push_back(copy.start(args));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = started[i]->finish();
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(cases[i]);
    EXPECT_EQ(r.err, not_connected) << testing::PrintToString(cases[i]);
  }
}

#ifdef _WIN32

using kx_test::scm::install_and_start;
using kx_test::scm::Service;

TEST(HelperService, ServesWithTheStoredKeyUntilStopped) {
  HelperCopy copy;
  ServiceCleanup cleanup;
  // The manager starts the program with its stored command line, whose
  // launch argument is the key, not a role.
  auto service = install_and_start(copy, {kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(service);
  auto running = service->status();
  kx_test::WatchedProcess process(running.dwProcessId);
  EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  EXPECT_TRUE(kx_test::is_refusal(kx_test::exchange(copy.socket(), "{}")));

  ASSERT_TRUE(service->stop()) << GetLastError();
  ASSERT_TRUE(service->wait_for(SERVICE_STOPPED));
  EXPECT_EQ(process.exit_code(), std::optional<DWORD>(0));
  auto stopped = service->status();
  EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
  EXPECT_EQ(stopped.dwServiceSpecificExitCode, 0u);
  EXPECT_EQ(stopped.dwControlsAccepted, 0u);
  EXPECT_FALSE(kx_test::pipe_present(copy.socket())) << "the pipe ends with the server";

  // And it starts again.
  ASSERT_TRUE(service->start()) << GetLastError();
  ASSERT_TRUE(service->wait_for(SERVICE_RUNNING));
  ASSERT_TRUE(kx_test::wait_for_pipe(copy.socket()));
  EXPECT_TRUE(kx_test::is_refusal(kx_test::exchange(copy.socket(), "{}")));
}

TEST(HelperService, UninstallStopsARunningService) {
  HelperCopy copy;
  ServiceCleanup cleanup;
  auto service = install_and_start(copy, {kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(service);
  kx_test::WatchedProcess process(service->status().dwProcessId);

  auto r = copy.run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, child_lines(kUninstalled));
  EXPECT_EQ(process.exit_code(), std::optional<DWORD>(0));
  EXPECT_TRUE(service->wait_for(SERVICE_STOPPED));
}

TEST(HelperService, AKeyThatIsNotOneStopsAsAFailureAndPrintsTheError) {
  // The service's standard error is not the test's here, nor its process,
  // which may be gone before its id is read: only its status shows.
  for (const std::vector<std::string>& install_args :
       {std::vector<std::string>{"install"}, std::vector<std::string>{"install", std::string(64, 'z')}}) {
    SCOPED_TRACE(install_args.back());
    HelperCopy copy;
    ServiceCleanup cleanup;
    ASSERT_EQ(copy.run(install_args).exit_code, 0);
    auto service = Service::open();
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->start()) << GetLastError();
    ASSERT_TRUE(service->wait_for(SERVICE_STOPPED));
    auto stopped = service->status();
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, 1u);
    EXPECT_FALSE(kx_test::pipe_present(copy.socket()));
  }
}

TEST(HelperService, TakesTheSettingWhenInstalledWithoutKey) {
  KX_SKIP_ON_WINDOWS("its service runs with the environment of whoever starts it; a real one gets the manager's");
}

TEST(HelperService, AStopAnswersTheVerbsStillRunningAndThenEnds) {
  KX_SKIP_ON_WINDOWS("a service started by the manager cannot be given the held fake sc's state, and a console "
                     "program started without a console gets no Ctrl+C; the in-process server's stop runs here");
}

#else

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
    EXPECT_EQ(r.err, kx_test::kListeningLine) << stop_signal;
    auto stopped = read_json_file(copy.service_status());
    EXPECT_EQ(member(stopped, "state"), "stopped") << stop_signal;
    EXPECT_EQ(stopped.find("win32_exit_code")->as_u64(), 0u);
    EXPECT_EQ(stopped.find("service_exit_code")->as_u64(), 0u);
    EXPECT_EQ(stopped.find("controls_accepted")->as_u64(), 0u);
    EXPECT_FALSE(kx_test::pipe_present(copy.socket())) << "the pipe ends with the server";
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

// A service that cannot serve stops as a failure the manager shows (a
// service-specific error, its own code 1), and its process ends with one.
TEST(HelperService, AKeyThatIsNotOneStopsAsAFailureAndPrintsTheError) {
  struct Case {
    std::vector<std::string> install_args;
    const char* err;
  };
  const Case cases[] = {
      {{"install"}, "service error: public key must be 32 bytes\n"},
      {{"install", std::string(64, 'z')}, "service error: Invalid character 'z' at position 0\n"},
      {{"install", std::string(40, 'a')}, "service error: public key must be 32 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.install_args.back());
    HelperCopy copy;
    ScopedEnv no_setting("KX_CLOUD_PUBLIC_HEX", std::nullopt);
    ASSERT_EQ(copy.run(c.install_args).exit_code, 0);
    auto r = copy.run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    auto status = read_json_file(copy.service_status());
    EXPECT_EQ(member(status, "state"), "stopped");
    EXPECT_EQ(status.find("win32_exit_code")->as_u64(), 1066u);
    EXPECT_EQ(status.find("service_exit_code")->as_u64(), 1u);
    EXPECT_FALSE(kx_test::pipe_present(copy.socket()));
  }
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

// Two verbs whose sc is held are running when the stop comes, to the service
// (its stop control) or to a console run (Ctrl+C): nothing more is accepted,
// both answers arrive once sc lets them go, the stop is logged, and the
// program ends with exit code 0.
TEST(HelperService, AStopAnswersTheVerbsStillRunningAndThenEnds) {
  struct Case {
    const char* role;
    const char* stop_signal;
  };
  const Case cases[] = {{"service", "TERM"}, {"console", "INT"}};
  const std::string disabled = R"({"ok":true,"message":"service 'Spooler': disable ok","change":null})";
  for (const auto& c : cases) {
    kx_test::fake::FakeProgramDir fakes;
    fakes.install("sc", "fake_sc");
    fakes.write("sc.services", "Spooler\tRUNNING\tauto\n");
    fakes.write("sc.hold", "");
    HelperCopy copy;
    ScopedEnv no_setting("KX_CLOUD_PUBLIC_HEX", std::nullopt);
    const auto cloud = kx_test::CloudKey::fresh();
    std::unique_ptr<kx_test::RunningHelper> helper;
    if (std::string(c.role) == "service") {
      ASSERT_EQ(copy.run({"install", cloud.public_hex()}).exit_code, 0);
      helper = copy.start({});
    } else {
      helper = copy.start({"console", cloud.public_hex()});
    }
    ASSERT_TRUE(helper->wait_listening()) << c.role << "\n" << helper->err();

    std::vector<std::unique_ptr<kx_test::PipeClient>> clients;
    for (const char* op : {"op-disable-1", "op-disable-2"}) {
      clients.push_back(std::make_unique<kx_test::PipeClient>(copy.socket()));
      clients.back()->send_frame(kx_test::request_body(
          cloud.sign(op, elevation::ServiceControl{"Spooler", elevation::ServiceControlAction::Disable})));
    }
    (void)kx_test::eventually([&] { return fakes.read("sc.entered") == "entered\nentered\n"; });
    ASSERT_EQ(fakes.read("sc.entered"), "entered\nentered\n") << c.role;

    helper->signal(c.stop_signal);
    (void)kx_test::eventually([&] { return !kx_test::pipe_present(copy.socket()); });
    EXPECT_FALSE(kx_test::pipe_present(copy.socket())) << c.role << ": nothing more is accepted";
    std::filesystem::remove(fakes.dir() / "sc.hold");
    for (auto& client : clients) EXPECT_EQ(client->read_frame(), disabled) << c.role;

    auto r = helper->finish();
    EXPECT_EQ(r.exit_code, 0) << c.role;
    EXPECT_EQ(r.err, kx_test::kListeningLine +
                         "elev stop: answered 2 requests in progress, refused 0 whose verb had not started\n")
        << c.role;
    if (std::string(c.role) == "service") {
      EXPECT_EQ(member(read_json_file(copy.service_status()), "state"), "stopped");
    }
  }
}

#endif

}  // namespace
