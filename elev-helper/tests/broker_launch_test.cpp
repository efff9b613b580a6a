// interactive_installer_launch end to end: signed requests through the gate,
// a fake broker started as the real one would be, and the folders it leaves.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "actions/artifacts.h"
#include "common/clock.h"
#include "common/env_block.h"
#include "common/json.h"
#include "elev-helper/broker_launch.h"
#include "elev-helper/gate.h"
#include "elev_signing.h"
#include "eventually.h"
#include "fake_programs.h"
#include "file_access.h"
#include "platform/env.h"
#include "platform/protected_dir.h"
#include "platform/session_launch.h"
#include "second_account.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
using elevation::ElevResponse;
using elevation::InteractiveInstallerLaunch;

constexpr std::string_view kSha = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
constexpr std::string_view kThumb = "00112233445566778899AABBCCDDEEFF00112233";

using kx_test::fake::write_file;

// What the fake broker wrote about itself at start.
struct BrokerRecord {
  std::string program;
  std::vector<std::string> args;
  std::vector<common::EnvEntry> env;
  std::string cwd;
};

class BrokerLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kx broker " + std::to_string(rd()) + "-" + std::to_string(rd()));
    helper_dir_ = root_ / "helper folder";
    fs::create_directories(helper_dir_);
    fs::create_directories(root_ / "session");
    fs::create_directories(root_ / "ProgramData");
    fs::copy_file(fs::path(KX_SUPPORT_DIR) / platform::program_file_name("fake_broker"), broker_path());
    write_file(root_ / "session" / "active", "1\n");
    elev::broker_launch_testing::set_helper_dir(helper_dir_);
    platform::session_testing::set_session_dir(root_ / "session");
    set_env("ProgramData", (root_ / "ProgramData").string());
    // A product secret and a differently spelled allowed name, to see which
    // of the helper's variables travel.
    set_env("KX_CLOUD_PUBLIC_HEX", "secret-key-material");
    set_env("windir", "C:\\Windows");
  }

  void TearDown() override {
    std::error_code ec;
    write_file(helper_dir_ / "fake_broker.stop", "");
    elev::broker_launch_testing::set_helper_dir({});
    platform::session_testing::set_session_dir({});
    for (auto& [name, old] : saved_env_) {
      if (old) platform::set_env(name, *old); else platform::unset_env(name);
    }
    fs::permissions(diag_dir(), fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  void set_env(const std::string& name, const std::string& value) {
    saved_env_.emplace_back(name, platform::get_env(name));
    platform::set_env(name, value);
  }

  fs::path broker_path() const { return helper_dir_ / platform::program_file_name("tavrelon-installer-broker"); }
  fs::path diag_dir() const { return root_ / "ProgramData" / "The Tavrelon"; }
  fs::path record_path() const { return helper_dir_ / "fake_broker.record"; }

  // The diagnostics folder as the helper would have made it, the service
  // account's alone.
  void make_private_diag_dir() const {
#ifdef _WIN32
    ASSERT_TRUE(platform::ensure_protected_dir(diag_dir()).ok());
#else
    fs::create_directories(diag_dir());
    fs::permissions(diag_dir(), fs::perms::owner_all);
#endif
  }

  static std::int64_t now() { return common::unix_now(); }

  static InteractiveInstallerLaunch valid_payload() {
    return InteractiveInstallerLaunch{now() + 300, actions::artifact_url_for(kSha, ".exe"), std::string(kSha),
                                      std::string(kThumb)};
  }

  ElevResponse run(const std::string& op_id, const InteractiveInstallerLaunch& payload) {
    return elev::execute_elevated_request(cloud_.sign(op_id, payload), cloud_.verification_key(), guard_);
  }

  // The broker writes its record as it starts; the helper has already waited
  // two seconds, so this normally returns at once.
  std::optional<BrokerRecord> broker_record() const {
    (void)kx_test::eventually([&] { return fs::exists(record_path()); });
    auto parsed = common::json::parse(kx_test::fake::file_text(record_path()));
    if (!parsed.ok()) return std::nullopt;
    BrokerRecord r;
    const auto& v = *parsed;
    r.program = *v.find("program")->as_string();
    for (const auto& a : *v.find("argv")->as_array()) r.args.push_back(*a.as_string());
    for (const auto& e : *v.find("env")->as_array()) {
      r.env.emplace_back(*(*e.as_array())[0].as_string(), *(*e.as_array())[1].as_string());
    }
    r.cwd = *v.find("cwd")->as_string();
    return r;
  }

  fs::path root_;
  fs::path helper_dir_;
  kx_test::CloudKey cloud_ = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST_F(BrokerLaunchTest, StartsTheBrokerWithTheAllowListedEnvironmentAndAnswersItsEndpoint) {
  KX_SKIP_UNDER_WINE("WTS sessions and winlogon, which the launch takes its token from, and file ACLs");
  const InteractiveInstallerLaunch payload = valid_payload();
  // What the broker should see: the allowed variables of the helper's own
  // environment, in the order found, before the launch adds its three.
  std::vector<common::EnvEntry> expected_env = common::allowed_installer_entries(platform::env_snapshot());

  ElevResponse answer = run("op-broker-1", payload);
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_FALSE(answer.change.has_value());

  // {"broker_bind":"127.0.0.1:<port>","broker_token":"<64 lowercase hex>"}, in this key order.
  const std::string prefix = "{\"broker_bind\":\"127.0.0.1:";
  ASSERT_EQ(answer.message.rfind(prefix, 0), 0u) << answer.message;
  auto parsed = common::json::parse(answer.message);
  ASSERT_TRUE(parsed.ok());
  const std::string bind = *parsed->find("broker_bind")->as_string();
  const std::string token = *parsed->find("broker_token")->as_string();
  EXPECT_EQ(answer.message, "{\"broker_bind\":\"" + bind + "\",\"broker_token\":\"" + token + "\"}");
  auto port = common::parse_u16(std::string_view(bind).substr(10));
  ASSERT_TRUE(port.has_value()) << bind;
  EXPECT_NE(*port, 0);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(is_lower_hex(token)) << token;

  auto record = broker_record();
  ASSERT_TRUE(record.has_value());
  // The quoted program path arrives whole although its folder has a blank.
  EXPECT_EQ(fs::path(record->program), broker_path());
  // The digest travels in the case the request gave it.
  EXPECT_EQ(record->args, (std::vector<std::string>{"op-broker-1", payload.artifact_url, std::string(kSha),
                                                    std::string(kThumb), std::to_string(payload.expires_unix)}));
  EXPECT_EQ(fs::path(record->cwd), fs::current_path());

  const fs::path diagnostics = diag_dir() / "installer-broker-last-error.log";
  expected_env.emplace_back("KX_LOCAL_BRIDGE_BIND", bind);
  expected_env.emplace_back("KX_DESKTOP_AGENT_TOKEN", token);
  expected_env.emplace_back("KX_INSTALLER_BROKER_DIAGNOSTIC", diagnostics.string());
  common::sort_env_entries(expected_env);
  EXPECT_EQ(record->env, expected_env);
  bool saw_windir = false;
  for (const auto& [name, value] : record->env) {
    EXPECT_NE(name, "KX_CLOUD_PUBLIC_HEX");
    saw_windir = saw_windir || (name == "windir" && value == "C:\\Windows");
  }
  EXPECT_TRUE(saw_windir) << "an allowed name keeps the spelling the helper's environment gave it";

  // The diagnostics folder is the service account's alone.
  EXPECT_TRUE(fs::is_directory(diag_dir()));
  EXPECT_TRUE(kx_test::is_private_dir(diag_dir()));
}

TEST_F(BrokerLaunchTest, EachLaunchRemovesThePreviousDiagnosticsFile) {
  KX_SKIP_UNDER_WINE("WTS sessions and winlogon, which the launch takes its token from, and file ACLs");
  make_private_diag_dir();
  const fs::path old_log = diag_dir() / "installer-broker-last-error.log";
  write_file(old_log, "an earlier broker's error");
  fs::permissions(old_log, fs::perms::owner_read | fs::perms::owner_write);

  ElevResponse answer = run("op-broker-2", valid_payload());
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_FALSE(fs::exists(old_log));
}

TEST_F(BrokerLaunchTest, ABrokerThatEndsDuringStartupIsALaunchFailure) {
  KX_SKIP_UNDER_WINE("WTS sessions and winlogon, which the launch takes its token from, and file ACLs");
  struct Case {
    std::string exit_file;  // empty: the fake decides like the real broker
    std::int64_t expires_ahead;
    std::string code;
  };
  const std::vector<Case> cases = {{"1", 300, "00000001"}, {"200", 300, "000000C8"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " / " + std::to_string(c.expires_ahead));
    fs::remove(helper_dir_ / "fake_broker.exit");
    if (!c.exit_file.empty()) write_file(helper_dir_ / "fake_broker.exit", c.exit_file);
    InteractiveInstallerLaunch payload = valid_payload();
    payload.expires_unix = now() + c.expires_ahead;
    ElevResponse answer = run("op-exit-" + std::to_string(n++), payload);
    EXPECT_EQ(answer, elevation::refused_response(
                          "interactive installer broker launch failed: interactive installer broker exited during "
                          "startup with native code 0x" + c.code));
  }
}

// The broker's window (strictly ahead, at most 660 s), not the helper's
// general one (60 s past to 1,200 s ahead): a broker started with an expiry
// the helper alone would take refuses it and the operation is spent.
TEST_F(BrokerLaunchTest, ExpiryOutsideTheBrokersWindowIsRefusedBeforeAnythingStarts) {
  const std::int64_t fixed_now = now();
  common::set_unix_clock_for_testing([fixed_now] { return fixed_now; });
  for (std::int64_t offset : {-7200, -30, 0, 661, 700, 900, 1200, 7200}) {
    SCOPED_TRACE(offset);
    InteractiveInstallerLaunch payload = valid_payload();
    payload.expires_unix = fixed_now + offset;
    EXPECT_EQ(run("op-expiry" + std::to_string(offset), payload),
              elevation::refused_response("refused: interactive installer authorization expired or invalid"));
  }
  common::set_unix_clock_for_testing({});
  EXPECT_FALSE(fs::exists(record_path()));
  EXPECT_FALSE(fs::exists(diag_dir()));
}

TEST_F(BrokerLaunchTest, AnExpiryAtTheEndOfTheBrokersWindowIsLaunched) {
  KX_SKIP_UNDER_WINE("WTS sessions and winlogon, which the launch takes its token from, and file ACLs");
  // The fake broker judges by the same window on the real clock, which reads
  // no earlier than this by the time it starts.
  InteractiveInstallerLaunch payload = valid_payload();
  payload.expires_unix = now() + 660;
  ElevResponse answer = run("op-expiry-660", payload);
  EXPECT_TRUE(answer.ok) << answer.message;
}

TEST_F(BrokerLaunchTest, IdentityChecksRunInOrderAndBeforeTheOperationIdCheck) {
  const std::string good_url = actions::artifact_url_for(kSha, ".exe");
  std::string upper_host_url = good_url;
  upper_host_url.replace(8, 1, std::string(1, static_cast<char>(std::toupper(upper_host_url[8]))));
  struct Case {
    std::string sha, thumb, url, detail;
  };
  const std::string sha(kSha), thumb(kThumb);
  const std::vector<Case> cases = {
      {sha.substr(1), thumb, good_url, "invalid interactive-installer artifact SHA-256"},
      {sha.substr(1) + "g", thumb, good_url, "invalid interactive-installer artifact SHA-256"},
      {sha.substr(1), thumb + "0", good_url, "invalid interactive-installer artifact SHA-256"},
      {sha, thumb + "0", good_url, "invalid interactive-installer Authenticode signer thumbprint"},
      {sha, sha, good_url, "invalid interactive-installer Authenticode signer thumbprint"},
      {sha, thumb, "https://" + std::string(actions::artifact_store_host()) + "/dist/installers/" + sha + ".exe",
       "interactive-installer URL does not match its immutable artifact digest"},
      {sha, thumb, upper_host_url, "interactive-installer URL does not match its immutable artifact digest"},
      {sha, thumb, actions::artifact_url_for(kSha, ".msi"),
       "interactive-installer URL does not match its immutable artifact digest"},
      {sha, thumb, good_url + "?x=1", "interactive-installer URL does not match its immutable artifact digest"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // An op_id the launch would refuse: the identity refusal still comes first.
    ElevResponse answer = run("bad op id " + std::to_string(n++), {now() + 300, c.url, c.sha, c.thumb});
    EXPECT_EQ(answer, elevation::refused_response("refused: invalid interactive installer identity: " + c.detail));
  }
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(BrokerLaunchTest, OperationIdsThatCannotNameABrokerRunAreRefused) {
  const std::vector<std::string> bad = {std::string(65, 'a'), "", "op_1", "op 1", "op\"1", "op\\1", "é"};
  for (const std::string& op : bad) {
    EXPECT_EQ(run(op, valid_payload()),
              elevation::refused_response("interactive installer broker launch failed: invalid broker operation identity"))
        << op;
  }
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(BrokerLaunchTest, MissingSessionIsReported) {
  KX_SKIP_ON_WINDOWS("the console session of the session stand-in");
  fs::remove(root_ / "session" / "active");
  EXPECT_EQ(run("op-no-session", valid_payload()),
            elevation::refused_response("interactive installer broker launch failed: no active Windows desktop session"));
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(BrokerLaunchTest, MissingBrokerIsReported) {
  fs::remove(broker_path());
  EXPECT_EQ(run("op-no-broker", valid_payload()),
            elevation::refused_response("interactive installer broker launch failed: installed broker binary is missing"));
  // A folder under the broker's name is not a broker either.
  fs::create_directory(broker_path());
  EXPECT_EQ(run("op-broker-folder", valid_payload()).message,
            "interactive installer broker launch failed: installed broker binary is missing");
  EXPECT_FALSE(fs::exists(record_path()));
}

// The broker runs as LocalSystem and writes its diagnostics by path: a folder
// or file that another account planted or may change must not be used. A
// folder is taken back (moved aside, never followed) and the launch goes on;
// a file in the protected folder is refused before anything is deleted.
TEST_F(BrokerLaunchTest, UnprotectedDiagnosticsPlacesAreRefusedBeforeAnythingIsDeleted) {
  KX_SKIP_UNDER_WINE(kx_test::kWineHasNoFileAcls);
  const fs::path elsewhere = root_ / "elsewhere";
  const fs::path victim = elsewhere / "installer-broker-last-error.log";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string fragment;  // empty: the folder is taken back and the launch goes on
    bool link = false;
  };
  const fs::path log = diag_dir() / "installer-broker-last-error.log";
  const std::vector<Case> cases = {
      {"folder is a link", [&] { fs::create_directory_symlink(elsewhere, diag_dir()); }, "", true},
      {"folder open to others",
       [&] {
         make_private_diag_dir();
         ASSERT_TRUE(kx_test::let_others_change(diag_dir()));
       },
       ""},
      {"file is a link",
       [&] {
         make_private_diag_dir();
         fs::create_symlink(victim, log);
       },
       "is a link or reparse point", true},
      {"file open to others",
       [&] {
         make_private_diag_dir();
         write_file(log, "old");
         ASSERT_TRUE(kx_test::let_others_change(log));
       },
       "may be changed by other accounts"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link && kx_test::under_wine()) continue;  // Wine makes no symbolic links
    std::error_code ec;
    fs::permissions(diag_dir(), fs::perms::owner_all, ec);
    fs::remove_all(diag_dir(), ec);
    for (const auto& e : fs::directory_iterator(root_ / "ProgramData")) fs::remove_all(e.path(), ec);
    fs::remove(record_path(), ec);
    fs::create_directories(elsewhere);
    write_file(victim, "must survive");
    c.plant();
    ElevResponse answer = run("op-diag-" + std::to_string(n++), valid_payload());
    if (c.fragment.empty()) {
      EXPECT_TRUE(answer.ok) << answer.message;
      EXPECT_TRUE(kx_test::is_private_dir(diag_dir()));
      EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "ProgramData"), fs::directory_iterator()), 2)
          << "the protected folder and what stood there before, moved aside";
      EXPECT_TRUE(broker_record().has_value());
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.message.rfind("interactive installer broker launch failed: ", 0), 0u) << answer.message;
      EXPECT_NE(answer.message.find(c.fragment), std::string::npos) << answer.message;
      EXPECT_FALSE(fs::exists(record_path()));
    }
    EXPECT_EQ(kx_test::fake::file_text(victim), "must survive");
  }
}

#ifndef _WIN32
// What another account does to the folders of a broker: it may move a folder
// it can rename out of the way (`swap` to `swap` + ".old"), make the folders
// `make` and write its own program at `plant`. Done in one process of that
// account, as a user would.
struct Planting {
  std::string swap;
  std::vector<std::string> make;
  std::string plant;
  std::string program;
};

int plant_as_second_account(const Planting& p) {
  const std::string swapped = p.swap + ".old";
  return kx_test::as_second_account([&] {
    if (!p.swap.empty() && ::rename(p.swap.c_str(), swapped.c_str()) != 0) return errno;
    for (const std::string& dir : p.make) {
      if (::mkdir(dir.c_str(), 0755) != 0) return errno;
    }
    const int fd = ::open(p.plant.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    if (fd < 0) return errno;
    const bool whole = ::write(fd, p.program.data(), p.program.size()) == static_cast<ssize_t>(p.program.size());
    ::close(fd);
    return whole ? 0 : EIO;
  });
}
#endif

// The service's account hands the broker the token: a program that another
// account put at the broker's path, or could have swapped in for it, is never
// started, and nothing is.
TEST_F(BrokerLaunchTest, ABrokerAnotherAccountCouldPutOrChangeNeverRuns) {
  KX_SKIP_ON_WINDOWS("the second account of the stand-in");
#ifndef _WIN32
  const std::string name = platform::program_file_name("tavrelon-installer-broker");
  const fs::path ran = root_ / "planted program ran";
  const std::string program = "#!/bin/sh\necho ran > '" + ran.string() + "'\n";
  struct Case {
    const char* what;
    // Arranges the folders under `base` as root and answers the helper's
    // folder and what the other account then does.
    std::function<std::pair<fs::path, Planting>(const fs::path& base)> arrange;
  };
  auto owned_by_other = [](const fs::path& dir) {
    fs::create_directories(dir);
    EXPECT_EQ(::chown(dir.c_str(), kx_test::kSecondAccountId, kx_test::kSecondAccountId), 0);
  };
  auto with_broker = [&](const fs::path& helper) {
    fs::create_directories(helper);
    fs::copy_file(fs::path(KX_SUPPORT_DIR) / platform::program_file_name("fake_broker"), helper / name);
    return helper;
  };
  const std::vector<Case> cases = {
      {"a helper folder every account may create in, the broker not yet there",
       [&](const fs::path& base) {
         const fs::path helper = base / "helper folder";
         fs::create_directories(helper);
         fs::permissions(helper, fs::perms(01777));
         return std::pair{helper, Planting{"", {}, (helper / name).string(), program}};
       }},
      {"a folder above that every account may write",
       [&](const fs::path& base) {
         const fs::path helper = with_broker(base / "helper folder");
         fs::permissions(base, fs::perms::all);
         return std::pair{helper, Planting{helper.string(), {helper.string()}, (helper / name).string(), program}};
       }},
      {"a folder above that the other account owns",
       [&](const fs::path& base) {
         const fs::path helper = with_broker(base / "helper folder");
         owned_by_other(base);
         return std::pair{helper, Planting{helper.string(), {helper.string()}, (helper / name).string(), program}};
       }},
      {"a link as the broker, to the other account's program",
       [&](const fs::path& base) {
         const fs::path helper = base / "helper folder";
         fs::create_directories(helper);
         owned_by_other(base / "theirs");
         fs::create_symlink(base / "theirs" / name, helper / name);
         return std::pair{helper, Planting{"", {}, (base / "theirs" / name).string(), program}};
       }},
      {"a link on the way, into a folder the other account owns",
       [&](const fs::path& base) {
         owned_by_other(base / "theirs");
         with_broker(base / "theirs" / "inner" / "helper folder");
         fs::create_directory_symlink(base / "theirs" / "inner", base / "via link");
         const fs::path inner = base / "theirs" / "inner";
         return std::pair{base / "via link" / "helper folder",
                          Planting{inner.string(), {inner.string(), (inner / "helper folder").string()},
                                   (inner / "helper folder" / name).string(), program}};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = root_ / ("case " + std::to_string(n));
    fs::create_directories(base);
    auto [helper, planting] = c.arrange(base);
    ASSERT_EQ(plant_as_second_account(planting), 0);
    elev::broker_launch_testing::set_helper_dir(helper);
    EXPECT_EQ(run("op-planted-" + std::to_string(n++), valid_payload()),
              elevation::refused_response("interactive installer broker launch failed: installed broker binary may "
                                          "be changed by other accounts"));
    EXPECT_FALSE(fs::exists(ran));
  }
  // The broker an administrator installed still starts.
  elev::broker_launch_testing::set_helper_dir(helper_dir_);
  ElevResponse answer = run("op-installed", valid_payload());
  EXPECT_TRUE(answer.ok) << answer.message;
  EXPECT_TRUE(broker_record().has_value());
  EXPECT_FALSE(fs::exists(ran));
#endif
}

}  // namespace
