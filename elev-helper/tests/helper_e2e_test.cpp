// The helper from the outside: a copy of the real program serving its pipe in
// console mode (on POSIX on a stand-in machine of its own), driven with framed
// requests signed by a fresh cloud key, its registry changes and service
// commands checked where they land.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <random>

#include <string>
#include <vector>

#include "actions/registry.h"
#include "common/clock.h"
#include "elev_signing.h"
#include "elevation-protocol/response.h"
#include "fake_programs.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "platform/registry.h"
#include "scoped_env.h"
#include "second_account.h"

namespace {

using namespace elevation;
using kx_test::child_lines;
using Args = std::vector<std::string>;

const std::string kBadSignature = R"({"ok":false,"message":"refused: bad or absent cloud signature","change":null})";

std::string refused(const std::string& message) { return elev_response_json(refused_response(message)); }

// Removes the values a test writes, before and after it: on Windows the
// registry is the machine's, shared by every test; on POSIX each copy has a
// hive of its own.
class ValuesRemoved {
 public:
  explicit ValuesRemoved(std::vector<actions::RegistryTarget> targets) : targets_(std::move(targets)) { remove(); }
  ~ValuesRemoved() { remove(); }
  ValuesRemoved(const ValuesRemoved&) = delete;
  ValuesRemoved& operator=(const ValuesRemoved&) = delete;

 private:
  void remove() {
#ifdef _WIN32
    for (const auto& t : targets_) {
      auto key = platform::reg_open_key(t.subkey, platform::RegAccess::SetValue);
      if (key.ok()) platform::reg_delete_value(key.value, t.name);
    }
#endif
  }
  std::vector<actions::RegistryTarget> targets_;
};

// Points this process's registry stand-in at the hive of a helper copy (on
// Windows it reads the machine's registry, where the helper writes).
class CopyRegistry {
 public:
  explicit CopyRegistry(const std::filesystem::path& machine) {
    platform::reg_testing::set_registry_dir(machine / "registry");
  }
  ~CopyRegistry() { platform::reg_testing::set_registry_dir({}); }
  CopyRegistry(const CopyRegistry&) = delete;
  CopyRegistry& operator=(const CopyRegistry&) = delete;

  std::string state(const actions::RegistryTarget& t) {
    auto s = actions::read_registry_value(t);
    return s.ok() ? actions::registry_snapshot_json(s.value()) : "unreadable: " + s.error().text;
  }
};

class HelperE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The helper looks in its own folder before the system's, where the
    // real sc is, and PATH comes after both.
    std::filesystem::copy_file(std::filesystem::path(KX_SUPPORT_DIR) / "fake_sc.exe", copy.dir() / "sc.exe");
#else
    fakes.install("sc", "fake_sc");
#endif
    helper = copy.start({"console", cloud.public_hex()});
    ASSERT_TRUE(helper->wait_listening()) << helper->err();
  }

  std::string send(const std::string& body) {
    auto answer = kx_test::exchange(copy.socket(), body);
    EXPECT_TRUE(answer) << "no answer to " << body;
    return answer.value_or("");
  }
  std::string send_signed(const std::string& op_id, Verb verb) {
    return send(kx_test::request_body(cloud.sign(op_id, std::move(verb))));
  }

  // The fakes' state folder (and on POSIX their PATH) is set before the
  // helper starts, so the helper's sc is the fake.
  kx_test::fake::FakeProgramDir fakes;
  ValuesRemoved values{{{"SOFTWARE\\Kx\\E2e", "Greeting"}, {"SOFTWARE\\Kx\\E2e", "Forged"}}};
  kx_test::ScopedEnv no_key_setting{"KX_CLOUD_PUBLIC_HEX", std::nullopt};
  kx_test::HelperCopy copy;
  kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  std::unique_ptr<kx_test::RunningHelper> helper;
};

TEST_F(HelperE2eTest, RegistryChangesLandOnceAndOutOfScopeTargetsAreRefused) {
  const actions::RegistryTarget target{"SOFTWARE\\Kx\\E2e", "Greeting"};
  EXPECT_EQ(send_signed("op-set", ApplyChangeHklm{target.subkey, target.name, "set_sz", "hi"}),
            R"j({"ok":true,"message":"applied (reversible, elevated)","change":{"target":"HKLM\\SOFTWARE\\Kx\\E2e\\Greeting",)j"
            R"j("action":"set","before_state":"{\"existed\":false}",)j"
            R"j("after_state":"{\"existed\":true,\"typ\":1,\"bytes_hex\":\"680069000000\"}","rollback_status":"kept"}})j");
  CopyRegistry registry(copy.machine());
  EXPECT_EQ(registry.state(target), R"({"existed":true,"typ":1,"bytes_hex":"680069000000"})");

  // The same op_id again, even for another change, is a replay.
  EXPECT_EQ(send_signed("op-set", ApplyChangeHklm{target.subkey, target.name, "delete", ""}), kBadSignature);
  EXPECT_EQ(registry.state(target), R"({"existed":true,"typ":1,"bytes_hex":"680069000000"})");

  EXPECT_EQ(send_signed("op-delete", ApplyChangeHklm{target.subkey, target.name, "delete", ""}),
            elev_response_json(ElevResponse{
                true, "applied (reversible, elevated)",
                ChangeJson{"HKLM\\SOFTWARE\\Kx\\E2e\\Greeting", "delete",
                           R"({"existed":true,"typ":1,"bytes_hex":"680069000000"})", R"({"existed":false})", "kept"}}));
  EXPECT_EQ(registry.state(target), R"({"existed":false})");

  // A real system may hold this value already (Windows keeps it empty): it
  // stays as it was, and the answer shows it.
  const std::string setup_before = registry.state({"SYSTEM\\Setup", "CmdLine"});
#ifndef _WIN32
  EXPECT_EQ(setup_before, R"({"existed":false})");
#endif
  EXPECT_EQ(send_signed("op-system", ApplyChangeHklm{"SYSTEM\\Setup", "CmdLine", "set_sz", "x"}),
            elev_response_json(ElevResponse{
                false, "refused by gate: refused: HKLM\\system is system-critical and out of scope",
                ChangeJson{"HKLM\\SYSTEM\\Setup\\CmdLine", "set", setup_before, setup_before, "refused"}}));
  EXPECT_EQ(registry.state({"SYSTEM\\Setup", "CmdLine"}), setup_before);
}

TEST_F(HelperE2eTest, ForgedRequestsAreRefusedWithoutUsingUpTheirOpId) {
  const ApplyChangeHklm change{"SOFTWARE\\Kx\\E2e", "Forged", "set_dword", "1"};
  // Signed by another key.
  EXPECT_EQ(send(kx_test::request_body(kx_test::CloudKey::fresh().sign("op-1", change))), kBadSignature);
  // Signed for another value.
  ElevRequest tampered = cloud.sign("op-1", ApplyChangeHklm{"SOFTWARE\\Kx\\E2e", "Forged", "set_dword", "2"});
  tampered.verb = change;
  EXPECT_EQ(send(kx_test::request_body(tampered)), kBadSignature);
  // No signature at all.
  ElevRequest unsigned_request{"op-1", change, ""};
  EXPECT_EQ(send(kx_test::request_body(unsigned_request)), kBadSignature);

  CopyRegistry registry(copy.machine());
  EXPECT_EQ(registry.state({change.subkey, change.name}), R"({"existed":false})");
  EXPECT_EQ(read_elev_response(send_signed("op-1", change)).value().ok, true);
  EXPECT_EQ(registry.state({change.subkey, change.name}), R"({"existed":true,"typ":4,"bytes_hex":"01000000"})");
}

TEST_F(HelperE2eTest, ExpiriesOutsideTheWindowAreRefusedAndBurnTheOpId) {
  const std::int64_t now = common::unix_now();
  auto package = [](std::int64_t expires) {
    return PackageAction{InstallOperation::Install, expires, "winget", "Contoso.Tool", std::nullopt, "winget"};
  };
  EXPECT_EQ(send_signed("op-old", package(now - 7200)), refused("refused: package authorization expired"));
  EXPECT_EQ(send_signed("op-ahead", package(now + 7200)),
            refused("refused: package authorization expiry is too far in the future"));
  EXPECT_EQ(send_signed("op-wipe", WindowsRemoteWipe{now + 1100}),
            refused("refused: Windows retirement authorization expired or invalid"));
  // Re-signed with a good expiry, the same op_ids are replays.
  for (const char* op : {"op-old", "op-ahead"}) EXPECT_EQ(send_signed(op, package(now)), kBadSignature) << op;
  EXPECT_EQ(send_signed("op-wipe", WindowsRemoteWipe{now}), kBadSignature);
  EXPECT_TRUE(fakes.calls("winget").empty());
}

TEST_F(HelperE2eTest, MalformedBodiesAreAnsweredWithTheReaderError) {
  struct Case {
    std::string body, error;
  };
  const Case cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"not json", "expected ident at line 1 column 2"},
      {R"({"op_id":"a","signature":"b"})", "missing field `verb` at line 1 column 29"},
      {R"({"op_id":"a","op_id":"b"})", "duplicate field `op_id` at line 1 column 21"},
      {R"(["a"])", "invalid length 1, expected struct ElevRequest with 3 elements at line 1 column 5"},
      {R"({"op_id":"a","verb":{"verb":"reboot_now"},"signature":""})",
       "unknown variant `reboot_now`, expected one of `apply_change_hklm`, `service_control`, `package_action`, "
       "`signed_msi_action`, `interactive_installer_launch`, `windows_update_install`, "
       "`windows_driver_update_install`, `windows_remote_wipe`, `remove_local_administrator`, `enable_firewall`, "
       "`set_machine_inactivity_lock`, `enforce_windows_hello_baseline`, `set_external_storage_policy`, "
       "`apply_qualified_windows_configuration`, `rollback_qualified_windows_configuration`, "
       "`install_trusted_root_certificate`, `install_managed_wifi`, `repair_defender`, "
       "`recover_windows_disk_space`, `enable_bitlocker`, `escrow_bitlocker_recovery`, `update_agent`, "
       "`update_agent_bundle` at line 1 column 40"},
      {R"({"op_id":"a","verb":{"verb":"service_control","service":"x","action":"start"},"signature":""} x)",
       "trailing characters at line 1 column 95"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.body), refused("malformed request: " + c.error)) << c.body;
  }
  // A malformed body does not reach the replay guard.
  const std::string good = kx_test::request_body(cloud.sign("a", ServiceControl{"lsass", ServiceControlAction::Stop}));
  EXPECT_EQ(send(good), refused("refused: 'lsass' is a system-critical service"));
}

TEST_F(HelperE2eTest, ServicesStartAndStopThroughSc) {
  fakes.write("sc.services", "Spooler\tSTOPPED\tdemand\t0\t1\n");
  EXPECT_EQ(send_signed("op-start", ServiceControl{"Spooler", ServiceControlAction::Start}),
            elev_response_json(ElevResponse{true, "service 'Spooler' is running (verified)",
                                            ChangeJson{"Spooler", "start", R"({"state":"stopped"})",
                                                       R"({"state":"running"})", "kept"}}));
  EXPECT_EQ(send_signed("op-stop", ServiceControl{"Spooler", ServiceControlAction::Stop}),
            elev_response_json(ElevResponse{true, "service 'Spooler' is stopped (verified)",
                                            ChangeJson{"Spooler", "stop", R"({"state":"running"})",
                                                       R"({"state":"stopped"})", "kept"}}));
  EXPECT_EQ(send_signed("op-missing", ServiceControl{"Nope", ServiceControlAction::Start}),
            refused("refused: could not snapshot service 'Nope' before start"));
  EXPECT_EQ(send_signed("op-protected", ServiceControl{" EventLog", ServiceControlAction::Stop}),
            refused("refused: ' EventLog' is a system-critical service"));

  // One pending query after each command before the state settles.
  const Args q{"query", "Spooler"};
  EXPECT_EQ(fakes.calls("sc"), (std::vector<Args>{q, {"start", "Spooler"}, q, q, q, q, {"stop", "Spooler"}, q, q, q,
                                                  {"query", "Nope"}}));
}

TEST(HelperE2eClient, TheSigningClientDrivesAHelperStartedWithItsKey) {
  kx_test::HelperCopy copy;
  ValuesRemoved values{{{"SOFTWARE\\Kx", "FromClient"}}};
  const std::string client = std::string(KX_SUPPORT_DIR) + "/elev_client" + kx_test::kProgramSuffix;
  const std::string key_file = (copy.dir() / "cloud.key").string();
  auto run = [&client](Args args) {
    auto child = platform::spawn_with_pipes({client, std::move(args), std::nullopt});
    if (!child) throw std::runtime_error(child.error().text);
    return kx_test::RunningHelper(std::move(child).value()).finish();
  };

  auto keygen = run({"keygen", key_file});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  ASSERT_EQ(keygen.out, keygen.out.substr(0, 64) + child_lines("\n"));
  auto helper = copy.start({"console", keygen.out.substr(0, 64)});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  const std::string verb =
      R"({"verb":"apply_change_hklm","subkey":"SOFTWARE\\Kx","name":"FromClient","kind":"set_dword","value":"7"})";
  auto sent = run({"send", copy.socket().string(), key_file, "op-client", verb});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_EQ(sent.out, child_lines(
            "request: op_id op-client verb "
            R"({"verb":"apply_change_hklm","subkey":"SOFTWARE\\Kx","name":"FromClient","kind":"set_dword","value":"7"})"
            "\nanswer: " +
                elev_response_json(ElevResponse{
                    true, "applied (reversible, elevated)",
                    ChangeJson{"HKLM\\SOFTWARE\\Kx\\FromClient", "set", R"({"existed":false})",
                               R"({"existed":true,"typ":4,"bytes_hex":"07000000"})", "kept"}}) +
                "\n"));
  auto replay = run({"send", copy.socket().string(), key_file, "op-client", verb});
  EXPECT_NE(replay.out.find(child_lines("\nanswer: " + kBadSignature + "\n")), std::string::npos) << replay.out;

  EXPECT_EQ(run({"send", copy.socket().string(), key_file, "op-bad", R"({"verb":"nothing"})"}).exit_code, 2);
}

#ifndef _WIN32
// Whoever reads the signing key signs as the cloud: the client makes its key
// file its owner's alone, in a folder every account may look into, and never
// writes a key into a file that exists already, whose access it did not set.
TEST(HelperE2eClient, TheSigningKeyIsReadableByItsOwnerAlone) {
  const std::filesystem::path open_dir =
      std::filesystem::temp_directory_path() / ("kx-key " + std::to_string(std::random_device()()));
  std::filesystem::create_directory(open_dir);
  std::filesystem::permissions(open_dir, std::filesystem::perms(0755));
  struct Removed {
    std::filesystem::path dir;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{open_dir};
  const std::string client = std::string(KX_SUPPORT_DIR) + "/elev_client";
  auto run = [&client](Args args) {
    auto child = platform::spawn_with_pipes({client, std::move(args), std::nullopt});
    if (!child) throw std::runtime_error(child.error().text);
    return kx_test::RunningHelper(std::move(child).value()).finish();
  };

  const std::string key_file = (open_dir / "cloud.key").string();
  auto made = run({"keygen", key_file});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const int read_by_other = kx_test::as_second_account([&] {
    const int fd = ::open(key_file.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
  if (read_by_other != -1) {
    EXPECT_EQ(read_by_other, EACCES);
  }

  // A file already there, readable by all, is refused and left as it was.
  const std::string existing = (open_dir / "existing.key").string();
  kx_test::fake::write_file(existing, "left as it was\n");
  std::filesystem::permissions(existing, std::filesystem::perms(0644));
  auto refused = run({"keygen", existing});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("elev_client: cannot make " + existing + ": ", 0), 0u) << refused.err;
  EXPECT_EQ(kx_test::fake::file_text(existing), "left as it was\n");
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}
#endif

}  // namespace
